// The user's settings the subtitle builders read (maxWords, delPunc, askSrtSave), in one
// place so the builders can be given another source in tests.
export { appSettings } from '../shared/appSettings.js';
