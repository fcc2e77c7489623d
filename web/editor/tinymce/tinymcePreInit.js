// Read by the editor library when it loads, so this module must be evaluated first.
globalThis.tinyMCEPreInit = { base: '/tinymce', suffix: '.min' };
