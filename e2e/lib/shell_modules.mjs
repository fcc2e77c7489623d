// Loads a page-side shell module (shell/js/<name>.js) into the running page as an ES module,
// so that a test drives the same module the front end imports as @shell/<name>. The module's
// import of ./core.js is pointed at one shared copy of core.js in the page.
// Afterwards the module's exports are at window.__shellModules[name].
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { root } from './harness.mjs';

const source = (name) => readFileSync(join(root, 'shell', 'js', `${name}.js`), 'utf8');

export async function loadShellModule(app, name) {
  const result = await app.session.executeAsync(
    `const [name, core, mod, done] = arguments;
     const url = (text) => URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
     window.__shellCoreUrl = window.__shellCoreUrl || url(core);
     import(url(mod.replaceAll("'./core.js'", JSON.stringify(window.__shellCoreUrl)))).then(
       (m) => { (window.__shellModules = window.__shellModules || {})[name] = m; done(true); },
       (e) => done(String(e)));`,
    [name, source('core'), source(name)],
  );
  if (result !== true) throw new Error(`could not load shell/js/${name}.js in the page: ${result}`);
}
