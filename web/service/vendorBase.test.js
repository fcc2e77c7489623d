// A vendor base address with a path under its host: the action address keeps the path, as every
// other vendor address does (the upload token's among them), trailing slashes or not.
import { describe, expect, test, vi } from 'vitest';

const settings = vi.hoisted(() => ({ services: {} }));
vi.mock('../shared/installSettings.js', () => settings);
const requested = vi.hoisted(() => []);
vi.mock('@shell/http', () => ({
  fetch: vi.fn(async (url) => {
    requested.push(url);
    return new Response(JSON.stringify({ code: 200, data: {} }));
  }),
}));

const { callCloudFunction } = await import('./vendorApi.js');
const { vendorAddress } = await import('../shared/vendorAddress.js');

describe('vendor addresses from one base', () => {
  test.each([
    ['https://vendor.example', 'https://vendor.example/api/vlm_rec', 'https://vendor.example/api/qiniu_upload'],
    ['https://vendor.example/', 'https://vendor.example/api/vlm_rec', 'https://vendor.example/api/qiniu_upload'],
    ['https://vendor.example/tenant', 'https://vendor.example/tenant/api/vlm_rec', 'https://vendor.example/tenant/api/qiniu_upload'],
    ['https://vendor.example:8443/a/b//', 'https://vendor.example:8443/a/b/api/vlm_rec', 'https://vendor.example:8443/a/b/api/qiniu_upload'],
  ])('%s', async (base, action, token) => {
    settings.services.vendor = base;
    requested.length = 0;
    await callCloudFunction('LOGIN', {}, 't');
    expect(requested).toEqual([action]);
    expect(vendorAddress('/api/qiniu_upload')).toBe(token);
  });
});
