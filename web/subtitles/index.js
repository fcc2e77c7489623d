// Subtitles: SRT text, the live and file-result cue builders, saving, and the SRT editor.
// Other parts of the page import from here only.
// Views not shown when the page starts are loaded when first shown.
import { defineAsyncComponent } from 'vue';
export { formatSrtTime, parseSrtTime, readSrt, stripPunctuation, writeSrt } from './srtText.js';
export { defaultSemanticConnectors } from './segmentation.js';
export { LiveSrtGenerator } from './liveSrtGenerator.js';
export { SubtitleSegmenter, buildSrtFromTranscription, buildSrtFullSmart, buildSrtSmart, buildSrtSimple } from './subtitleSegmenter.js';
export { saveSrtFile, askSaveSrt } from './srtFile.js';
export const SrtEditor = defineAsyncComponent(() => import('./editor/SrtEditor.vue'));
export { installSubtitleSeam } from './automation/seam.js';
