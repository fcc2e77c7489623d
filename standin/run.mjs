// `make run`: starts the local stand-in services, then the program; stops the services when
// the program exits and passes on its exit status.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

const here = import.meta.dirname;
const args = process.argv.slice(process.argv.indexOf('--') + 1);
const program = resolve(args[0] || join(here, '..', 'build', 'vlm_rec'));

// Each stand-in service is a module under services/ exporting start(options) -> { stop() };
// options.program names the program being run; options.verifyKey is the vendor stand-in's check of
// the recognition keys it grants.
const services = [];
const folder = join(here, 'services');
if (existsSync(folder)) {
  const vendor = existsSync(join(folder, 'vendor.mjs')) ? await import(join(folder, 'vendor.mjs')) : null;
  const verifyKey = vendor?.isValidApiKey;
  for (const name of readdirSync(folder)
    .filter((f) => f.endsWith('.mjs') && !f.endsWith('.test.mjs'))
    .sort()) {
    const mod = await import(join(folder, name));
    if (typeof mod.start === 'function') services.push(await mod.start({ program, verifyKey }));
  }
}

const child = spawn(program, [], { stdio: 'inherit' });
const stopAll = async () => {
  for (const s of services) await s.stop?.();
};
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => child.kill(sig));
child.on('exit', async (code, signal) => {
  await stopAll();
  process.exit(code ?? (signal ? 1 : 0));
});
