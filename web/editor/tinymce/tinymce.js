// The page's editor library: TinyMCE's core is part of the bundle; its themes, icons,
// skins and plugins are loaded by URL from the embedded /tinymce/ tree (minified files).
import './tinymcePreInit.js';
import 'tinymce/tinymce';
import { registerSecondPlugin } from './secondPlugin.js';

const tinymce = globalThis.tinymce;
registerSecondPlugin(tinymce);

export default tinymce;
