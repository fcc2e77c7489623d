// Waits and bounds of the file transcription. The program waits the full times. Under
// automation only, the shell hands the page a run's own service settings
// (window.__VLM_SERVICES__, from the environment variable VLM_SERVICES), which may carry two
// numbers between 0 and 1:
// - `time_scale` shortens the program's own waits (the first wait of a job, the pause between
//   queries), so that end-to-end runs take seconds instead of minutes;
// - `bound_scale` shortens the bounds that race against the services' work (how long a job is
//   polled, how long a request may take). The services do not hurry for a test, so these keep
//   their full length unless a test shortens them on purpose, whatever `time_scale` says.
function runSetting(name) {
  const run = typeof window !== 'undefined' ? window.__VLM_SERVICES__ : undefined;
  const s = Number(run?.[name]);
  return Number.isFinite(s) && s > 0 && s < 1 ? s : 1;
}

export function scaled(ms) {
  return ms * runSetting('time_scale');
}

export function boundScaled(ms) {
  return ms * runSetting('bound_scale');
}

// How many queries `maxAttempts` queries `intervalMs` apart come to when the pauses are
// shortened: as many as fill the same (bound-scaled) span, so that a shortened pause does not
// shorten the span in which the service may finish.
export function attemptsWithin(maxAttempts, intervalMs) {
  const pause = scaled(intervalMs);
  if (!(pause > 0) || !(intervalMs > 0)) return maxAttempts;
  return Math.max(1, Math.round((maxAttempts * boundScaled(intervalMs)) / pause));
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, scaled(ms)));
}
