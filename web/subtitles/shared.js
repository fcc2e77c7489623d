// What the subtitles take from the stores shared by the whole page: the user's settings
// (maxWords, delPunc, askSrtSave) and the toasts.
export { appSettings } from '../frame/settings/appSettings.js';
export { toast } from '../frame/toast.js';
