import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as feedService from './update_feed.mjs';
import { request, tempDir } from '../lib/testing.mjs';

async function startFeed(t) {
  const pkg = join(tempDir(t, 'vlm-feed-test-'), 'vlm_rec');
  writeFileSync(pkg, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const feed = await feedService.start({ package: pkg, scenario: 'none', ports: [0, 0] });
  t.after(() => feed.stop());
  return feed;
}

const control = (feed) => new URL('/__control', feed.urls.feeds[0]).href;

test('the control endpoint switches the scenario, and a body over its limit is cut off without a switch', async (t) => {
  const feed = await startFeed(t);
  const switched = await request(control(feed), { method: 'POST', body: JSON.stringify({ scenario: 'update' }) });
  assert.deepEqual([switched.status, switched.json], [200, { scenario: 'update' }]);

  const huge = JSON.stringify({ scenario: 'none', padding: 'x'.repeat(1024 * 1024) });
  await assert.rejects(request(control(feed), { method: 'POST', body: huge }));

  // The feed goes on serving, still under the scenario set before.
  const state = await request(control(feed));
  assert.equal(state.json.scenario, 'update');
  const manifest = await request(feed.urls.updater[1]);
  assert.equal(manifest.status, 200);
  assert.equal(manifest.json.version, '9.0.0');
  assert.equal(new URL(manifest.json.platforms['linux-x86_64'].url).origin, new URL(feed.urls.feeds[1]).origin);
});
