// Waits of the file transcription. The program waits the full times. Under automation only, the
// shell hands the page a run's own service settings (window.__VLM_SERVICES__, from the
// environment variable VLM_SERVICES), which may carry `time_scale`, a number between 0 and 1
// that shortens these waits so that end-to-end runs take seconds instead of minutes.
function timeScale() {
  const run = typeof window !== 'undefined' ? window.__VLM_SERVICES__ : undefined;
  const s = Number(run?.time_scale);
  return Number.isFinite(s) && s > 0 && s < 1 ? s : 1;
}

export function scaled(ms) {
  return ms * timeScale();
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, scaled(ms)));
}
