// Installation settings the page needs, compiled in by the build (see vite.config.js).
/* global __INSTALL_SETTINGS__ */
const settings = typeof __INSTALL_SETTINGS__ === 'object' && __INSTALL_SETTINGS__ ? __INSTALL_SETTINGS__ : {};

// The vendor's web site, opened from the member centre and the settings page.
export const vendorSite = settings.vendorSite ?? '';
// The support contact's QQ number shown in the member centre's tooltips.
export const supportQQ = settings.supportQQ ?? '';
