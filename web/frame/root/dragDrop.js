// Files dropped onto the window: documents open in the editor, media play in the play bar.

// The text after the last "." of the path, lower-cased; null when there is none.
export function extensionOf(path) {
  const dot = path.lastIndexOf('.');
  return dot === -1 ? null : path.slice(dot + 1).toLowerCase();
}

// The name after the last path separator; paths here use "/", Windows paths "\".
export function fileNameOf(path) {
  return path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1);
}

/**
 * @param {object} ctx
 * @param {(path: string) => void} ctx.openDocument
 * @param {() => any} ctx.playBar current play bar, or nothing
 * @param {(path: string) => string} ctx.convertFileSrc
 * @param {(name: string) => void} ctx.setMusicTitle
 */
export function createDropHandler(ctx) {
  return async (event) => {
    const { type, paths } = event.payload ?? {};
    if (type !== 'drop' || !Array.isArray(paths) || paths.length === 0) return;
    const path = paths[0];
    const ext = extensionOf(path);
    if (ext === null) return;
    if (ext === 'doc' || ext === 'txt') {
      ctx.openDocument(path);
      return;
    }
    const playBar = ctx.playBar();
    if (!playBar) return;
    const name = fileNameOf(path);
    const played = await playBar.doPlay(ctx.convertFileSrc(path), ext);
    if (played === true) ctx.setMusicTitle(name.toLowerCase());
  };
}
