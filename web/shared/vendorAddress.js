// An address of the vendor's service: its base address as the installation settings give it (a
// path under the host kept), then `path`. Every vendor address is built here, so all of them agree.
import { services } from './installSettings.js';

export function vendorAddress(path) {
  return `${String(services.vendor ?? '').replace(/\/+$/, '')}${path}`;
}
