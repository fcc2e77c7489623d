// Front-end build: web/ is the Vite root, the output goes to dist/ (embedded into the
// executable by the native build and served from the shell's own URI scheme at "/").
import { fileURLToPath } from 'node:url';
import { readFileSync, existsSync, cpSync, statSync, createReadStream, mkdirSync, writeFileSync } from 'node:fs';
import { join, normalize, extname, dirname } from 'node:path';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { secondPluginFiles, SECOND_PLUGIN_DIR } from './web/editor/tinymce/secondPluginTree.js';
import { languagePackText, LANGUAGE_PACK_FILE } from './web/editor/tinymce/languagePack.js';
import { DEFAULT_PLUGINS, LANGUAGE_URL, SKIN_URL, CONTENT_CSS } from './web/editor/tinymce/editorConfig.js';
import { refuseUnbuildable } from './config/settings_check.mjs';

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

// Installation settings shared with the native build (addresses, support contact): config/settings.json,
// or the file VLM_SETTINGS_FILE names (a build for the real services). Without a settings file the page
// points at the local stand-in services.
const installDefaults = {
  vendorSite: 'http://127.0.0.1:8710/',
  supportQQ: '10001',
};

export function loadInstallSettings(file = process.env.VLM_SETTINGS_FILE || here('./config/settings.json')) {
  if (!existsSync(file)) return { ...installDefaults };
  let settings;
  try {
    settings = JSON.parse(readFileSync(file, 'utf8'));
  } catch (e) {
    throw new Error(`${file} is not valid JSON: ${e.message}`);
  }
  return { ...installDefaults, ...refuseUnbuildable(file, settings) };
}

const install = loadInstallSettings();

// The page title carries the vendor's address until the root view replaces it at mount.
function installSettingsInHtml() {
  return {
    name: 'vlm-install-settings-html',
    transformIndexHtml(html) {
      return html.replace(/%VENDOR_SITE%/g, install.vendorSite);
    },
  };
}

// The editor library's run-time files, which it asks for only once the page's own modules have
// run: the page starts fetching them at its first line, beside its modules.
function editorRuntimePreloads() {
  const plugins = DEFAULT_PLUGINS.split(',').map((p) => p.trim());
  const scripts = [
    '/tinymce/themes/silver/theme.min.js',
    '/tinymce/icons/default/icons.min.js',
    LANGUAGE_URL,
    ...plugins.map((p) => `/tinymce/plugins/${p}/plugin.min.js`),
  ];
  const styles = [`${SKIN_URL}/skin.min.css`, `${SKIN_URL}/content.min.css`, CONTENT_CSS];
  return {
    name: 'vlm-editor-runtime-preloads',
    transformIndexHtml() {
      return [
        ...scripts.map((href) => ({ tag: 'link', attrs: { rel: 'preload', as: 'script', href }, injectTo: 'head-prepend' })),
        ...styles.map((href) => ({ tag: 'link', attrs: { rel: 'preload', as: 'style', href }, injectTo: 'head-prepend' })),
      ];
    },
  };
}

// The editor library loads its themes, icons, skins and plugins by URL from /tinymce/.
// They come from the installed package; files of our own take precedence: the language pack,
// made from the maintained pack with our own texts, and the program's own plugin, made from
// the page's module.
const editorRuntimeParts = ['themes', 'icons', 'skins', 'plugins'];
const editorPackage = here('./node_modules/tinymce');
const publicEditor = here('./web/public/tinymce');

function editorRuntime() {
  const ownFiles = [
    ...Object.entries(secondPluginFiles()).map(([name, text]) => [`${SECOND_PLUGIN_DIR}/${name}`, text]),
    [LANGUAGE_PACK_FILE, languagePackText()],
  ];
  const types = { '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.woff': 'font/woff', '.svg': 'image/svg+xml' };
  return {
    name: 'vlm-editor-runtime',
    configureServer(server) {
      server.middlewares.use('/tinymce', (req, res, next) => {
        const rel = normalize(decodeURIComponent(req.url.split('?')[0])).replace(/^([/\\]|\.\.)+/, '');
        const generated = ownFiles.find(([name]) => name === rel);
        if (generated) {
          res.setHeader('Content-Type', types['.js']);
          return res.end(generated[1]);
        }
        const file = join(editorPackage, rel);
        const own = join(publicEditor, rel);
        if (!editorRuntimeParts.includes(rel.split(/[/\\]/)[0]) || existsSync(own) || !existsSync(file) || !statSync(file).isFile()) return next();
        res.setHeader('Content-Type', types[extname(file)] ?? 'application/octet-stream');
        createReadStream(file).pipe(res);
      });
    },
    writeBundle(options) {
      for (const [name, text] of ownFiles) {
        const file = join(options.dir, 'tinymce', name);
        mkdirSync(dirname(file), { recursive: true });
        writeFileSync(file, text);
      }
      for (const part of editorRuntimeParts) {
        cpSync(join(editorPackage, part), join(options.dir, 'tinymce', part), { recursive: true, force: false });
      }
    },
  };
}

export default defineConfig({
  root: here('./web'),
  base: '/',
  publicDir: here('./web/public'),
  plugins: [vue(), installSettingsInHtml(), editorRuntimePreloads(), editorRuntime()],
  resolve: {
    alias: {
      '@shell': here('./shell/js'),
    },
  },
  define: {
    __INSTALL_SETTINGS__: JSON.stringify(install),
  },
  build: {
    outDir: process.env.VLM_DIST_DIR || here('./dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    // Fonts and images keep their own files: the asset table serves them by name.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  server: {
    port: 5173,
    strictPort: true,
  },
});
