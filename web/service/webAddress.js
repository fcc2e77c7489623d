// Addresses from outside (the remote configuration, the login profile) are used only when they
// are http or https; anything else (javascript:, file:, data:) becomes "".
export function webAddress(value) {
  if (typeof value !== 'string' || value === '') return '';
  try {
    const url = new URL(value);
    return url.protocol === 'http:' || url.protocol === 'https:' ? value : '';
  } catch (_) {
    return '';
  }
}
