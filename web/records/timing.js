// Waits of the file transcription. The program waits the full times; under automation the
// installation settings may carry a time scale (a number between 0 and 1) that shortens them,
// so that end-to-end runs take seconds instead of minutes.
import { timeScale } from '../shared/installSettings.js';

export function scaled(ms) {
  const s = Number(timeScale);
  return Number.isFinite(s) && s > 0 && s < 1 ? ms * s : ms;
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, scaled(ms)));
}
