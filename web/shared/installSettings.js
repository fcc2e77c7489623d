// Installation settings the page needs, compiled in by the build (see vite.config.js).
/* global __INSTALL_SETTINGS__ */
const settings = typeof __INSTALL_SETTINGS__ === 'object' && __INSTALL_SETTINGS__ ? __INSTALL_SETTINGS__ : {};

// The outside services' addresses (vendor, vendor_site, login_page, login_callback_origin,
// recognition_ws, transcription, upload, feeds). A test run of the program may be pointed at its
// own stand-ins: the shell then sets window.__VLM_SERVICES__ before any script of the page runs.
function effectiveServices() {
  const compiled = settings.services && typeof settings.services === 'object' ? settings.services : {};
  const run = typeof window !== 'undefined' && window.__VLM_SERVICES__ && typeof window.__VLM_SERVICES__ === 'object' ? window.__VLM_SERVICES__ : {};
  const merged = { ...compiled };
  for (const [key, value] of Object.entries(run)) if (key in compiled) merged[key] = value;
  return Object.freeze(merged);
}

export const services = effectiveServices();

// The vendor's web site, opened from the member centre and the settings page.
export const vendorSite = services.vendor_site || settings.vendorSite || '';
// The support contact's QQ number shown in the member centre's tooltips.
export const supportQQ = settings.supportQQ ?? '';
