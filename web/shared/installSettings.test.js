import { afterEach, describe, expect, it, vi } from 'vitest';

async function load(run) {
  vi.resetModules();
  if (run === undefined) delete window.__VLM_SERVICES__;
  else window.__VLM_SERVICES__ = run;
  return import('./installSettings.js');
}

describe('installation settings', () => {
  afterEach(() => delete window.__VLM_SERVICES__);

  it('uses the compiled-in addresses when the run names none', async () => {
    const { services, vendorSite } = await load();
    expect(services.vendor).toMatch(/^https:\/\//);
    expect(services.recognition_ws).toMatch(/^wss:\/\//);
    expect(vendorSite).toBe(services.vendor_site);
  });

  it("takes a run's own stand-in addresses for known keys only", async () => {
    const { services, vendorSite } = await load({ vendor: 'https://127.0.0.1:1', vendor_site: 'https://127.0.0.1:1/', bogus: 'x' });
    expect(services.vendor).toBe('https://127.0.0.1:1');
    expect(vendorSite).toBe('https://127.0.0.1:1/');
    expect(services).not.toHaveProperty('bogus');
    expect(Object.isFrozen(services)).toBe(true);
  });
});
