// Containers that are not cut into stretches (FLAC, Ogg, WebM, ...): decoded whole by the web
// engine, and refused up front when their decoded audio would not fit in memory.

// The longest recording the web engine may decode whole: its decoded samples (32-bit, per
// channel, at 16 kHz) and the file's own bytes stay a few hundred megabytes.
const WHOLE_DECODE_MAX_SECONDS = 30 * 60;
// A smaller file cannot hold that much audio in any common format (below 18 kbit/s), so its
// length is not looked up first.
const LENGTH_CHECK_FROM_BYTES = 4 * 1024 * 1024;

const tooLongText = (minutes) => `文件过长：此格式的文件最长支持${minutes}分钟，请转换成mp3格式后重试或使用任务列表模式`;

// The length of the file's sound in seconds as the web engine's media element reads it, or
// NaN when it cannot tell.
function mediaSeconds(file) {
  return new Promise((resolve) => {
    let element;
    try {
      element = document.createElement(String(file.type).startsWith('video/') ? 'video' : 'audio');
    } catch (_) {
      resolve(NaN);
      return;
    }
    const url = URL.createObjectURL(file);
    const done = (value) => {
      clearTimeout(timer);
      element.removeAttribute('src');
      element.load?.();
      URL.revokeObjectURL(url);
      resolve(value);
    };
    const timer = setTimeout(() => done(NaN), 10000);
    element.preload = 'metadata';
    element.muted = true;
    element.addEventListener('loadedmetadata', () => done(element.duration));
    element.addEventListener('error', () => done(NaN));
    element.src = url;
  });
}

// The whole file decoded by `decodeWhole(file)` (the web engine at 16 kHz, as mono 16-bit PCM).
export async function* wholeFile(file, decodeWhole) {
  if (file.size >= LENGTH_CHECK_FROM_BYTES) {
    const seconds = await mediaSeconds(file);
    if (Number.isFinite(seconds) && seconds > WHOLE_DECODE_MAX_SECONDS) {
      const error = new Error(tooLongText(WHOLE_DECODE_MAX_SECONDS / 60));
      error.name = 'TooLongError';
      throw error;
    }
  }
  yield await decodeWhole(file);
}
