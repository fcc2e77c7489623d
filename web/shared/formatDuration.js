// Durations as text: HH:MM:SS clocks, and remaining and billed transcription time in Chinese units.

const pad2 = (n) => String(n).padStart(2, '0');

// Whole seconds (0 or more) as HH:MM:SS, at least two digits a field; hours are not limited to two.
export function hmsText(whole) {
  return `${pad2(Math.floor(whole / 3600))}:${pad2(Math.floor((whole % 3600) / 60))}:${pad2(whole % 60)}`;
}

// Nothing for a missing, negative or non-numeric value; a fraction stays in the seconds.
export function splitSeconds(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return undefined;
  // The remainder of a fraction carries binary noise (3725.1 % 60 is 5.099999999999909), so
  // the time is taken to the millisecond before it is split.
  const whole = Math.floor(seconds);
  const millis = Math.round((seconds - whole) * 1000);
  const s = whole + Math.floor(millis / 1000);
  return {
    hours: Math.floor(s / 3600),
    mins: Math.floor((s % 3600) / 60),
    secs: (s % 60) + (millis % 1000) / 1000,
  };
}

export function formatDuration(seconds, { formatType = 'dynamic', padZero = false } = {}) {
  const parts = splitSeconds(seconds);
  if (!parts) return padZero ? '00秒' : '0秒';
  if (formatType === 'object') return parts;

  const write = (n) => (padZero ? String(n).padStart(2, '0') : String(n));
  const h = `${write(parts.hours)}小时`;
  const m = `${write(parts.mins)}分`;
  const s = `${write(parts.secs)}秒`;
  if (formatType === 'dynamic') {
    if (parts.hours > 0) return h + m + s;
    if (parts.mins > 0) return m + s;
    return s;
  }
  return h + m + s;
}
