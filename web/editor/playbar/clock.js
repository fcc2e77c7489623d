// Arithmetic of the play bar: the clock text, rate steps and seek targets.
import { hmsText } from '../../shared/formatDuration.js';

/**
 * Seconds as HH:MM:SS with at least two digits a field (hours are not limited to two);
 * "00:00:00" for a negative number, "未播放" for anything that is not a finite number.
 */
export function formatClock(seconds) {
  if (typeof seconds !== 'number' || Number.isNaN(seconds)) return '未播放';
  if (seconds < 0) return '00:00:00';
  if (!Number.isFinite(seconds)) return '未播放';
  return hmsText(Math.floor(seconds));
}

/** Whole minutes and the seconds left over; both 0 for a negative number. */
export function splitMinutes(seconds) {
  if (!(seconds >= 0)) return { minutes: 0, seconds: 0 };
  return { minutes: Math.floor(seconds / 60), seconds: seconds % 60 };
}

// Steps of the track while its width is not known yet: finer than a pixel of any screen.
const DEFAULT_TRACK_STEPS = 2000;

/**
 * Where the slider's handle is drawn for a value in tenths of a second: at most at the maximum,
 * and in steps of one pixel of the track (`trackPixels` wide), finer steps being invisible yet
 * each one a new frame of the whole window. Where a pixel stands for a second or more, the
 * handle follows the clock's whole seconds, so the two change in one frame.
 */
export function shownSliderValue(value, max, trackPixels) {
  if (value >= max) return max;
  const step = max / (trackPixels > 0 ? trackPixels : DEFAULT_TRACK_STEPS);
  if (!(step > 0)) return value;
  const from = step >= 10 ? Math.floor(value / 10) * 10 : value;
  return Math.floor(from / step) * step;
}

export const MIN_RATE = 0.1;
export const MAX_RATE = 2;

// Rates are kept to one decimal so that repeated steps never drift (0.1 + 0.2 ...).
const oneDecimal = (x) => Math.round(x * 10) / 10;

/** One step of 0.1 slower or faster, wrapping from 0.1 to 2 and from 2 to 0.1. */
export function nextRate(rate, slower) {
  if (slower) {
    const r = oneDecimal(rate - 0.1);
    return r < MIN_RATE ? MAX_RATE : r;
  }
  const r = oneDecimal(rate + 0.1);
  return r > MAX_RATE ? MIN_RATE : r;
}

export function rateLabel(rate) {
  return rate === 1 ? '正常' : String(rate);
}

/** Back by `backSetp` (never below 0) or forward by `forwardSetp` (no upper limit). */
export function seekTarget(position, back, settings) {
  return back ? Math.max(0, position - settings.backSetp) : position + settings.forwardSetp;
}

/** The extension of a picked file's name: after the last ".", lower case; null for none. */
export function pickedExtension(name) {
  const dot = name.lastIndexOf('.');
  if (dot === -1 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}
