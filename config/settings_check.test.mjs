// Which settings files a build takes: the stand-ins' own, and a file for the real services only when
// it carries nothing of the stand-ins. The builds themselves refuse such a file with the setting's
// name, and the README's "Real services" section lists exactly the settings the file has.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { flatten, projectRoot, settingsProblems } from './settings_check.mjs';

const standinSettings = JSON.parse(readFileSync(join(projectRoot, 'config', 'settings.json'), 'utf8'));

const release = (change = (s) => s) =>
  change({
    authors: 'maker',
    copyright: '© maker',
    updater: { endpoints: ['https://dl.example.com/updater.json', 'https://dl2.example.com/updater.json'], pubkey: 'UldTb21lIGtleQ==' },
    tls: { extra_ca_file: '' },
    services: {
      vendor: 'https://api.example.com/app',
      vendor_site: 'https://www.example.com/',
      login_page: 'https://open.example.com/connect/qrconnect',
      login_callback_origin: 'https://api.example.com',
      login_appid: 'wx123',
      login_stylesheet: 'https://api.example.com/static/qrconnect.css',
      recognition_ws: 'wss://asr.example.com/api-ws/v1/inference',
      transcription: 'https://asr.example.com/api/v1',
      upload: '',
      feeds: ['https://dl.example.com/feed/', 'https://dl2.example.com/feed/'],
    },
  });

test('which settings a build takes, and the setting each refusal names', () => {
  const cases = [
    ["the stand-ins' own settings", standinSettings, []],
    ['a complete release', release(), []],
    ['no update key', release((s) => ({ ...s, updater: { ...s.updater, pubkey: '' } })), ['updater.pubkey']],
    ['no updater section at all', release((s) => ({ ...s, updater: undefined })), ['updater.pubkey']],
    ["the stand-ins' authority", release((s) => ({ ...s, tls: { extra_ca_file: 'standin/certs/ca.pem' } })), ['tls.extra_ca_file']],
    ['the upload host left on loopback', release((s) => ({ ...s, services: { ...s.services, upload: 'https://127.0.0.1:18603' } })), ['services.upload']],
    [
      'one feed left on localhost, no key',
      release((s) => ({
        ...s,
        updater: { ...s.updater, pubkey: ' ' },
        services: { ...s.services, feeds: ['https://dl.example.com/feed/', 'https://localhost:18605/feed/'] },
      })),
      ['updater.pubkey', 'services.feeds[1]'],
    ],
    [
      'the stand-ins with only the vendor moved outside',
      { ...standinSettings, services: { ...standinSettings.services, vendor: 'https://api.example.com' } },
      ['updater.pubkey', 'tls.extra_ca_file', 'updater.endpoints[0]', 'updater.endpoints[1]', 'services.vendor_site'],
    ],
  ];
  for (const [what, settings, named] of cases) {
    const problems = settingsProblems(settings);
    for (const name of named)
      assert.ok(
        problems.some((p) => p.startsWith(`${name} `)),
        `${what}: ${name} in ${JSON.stringify(problems)}`,
      );
    if (!named.length) assert.deepEqual(problems, [], what);
  }
});

// The README's command, with a settings file for the real services that has no update key: the
// build stops before it builds anything and says which setting.
test('the build refuses a settings file for outside services without an update key', (t) => {
  const work = mkdtempSync(join(tmpdir(), 'vlm-settings-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const file = join(work, 'release.json');
  writeFileSync(file, JSON.stringify(release((s) => ({ ...s, updater: { ...s.updater, pubkey: '' } }))));
  const env = { ...process.env };
  for (const k of ['MAKEFLAGS', 'MFLAGS', 'MAKELEVEL']) delete env[k];
  const builds = [
    ['make', ['-C', projectRoot, `SETTINGS=${file}`, `BUILD=${join(work, 'build')}`, 'native']],
    ['cmake', ['-S', projectRoot, '-B', join(work, 'cmake'), '-G', 'Ninja', `-DVLM_SETTINGS_FILE=${file}`]],
  ];
  for (const [tool, args] of builds) {
    const run = spawnSync(tool, args, { env, encoding: 'utf8', timeout: 240000 });
    assert.notEqual(run.status, 0, `${tool} built it:\n${run.stdout}${run.stderr}`);
    assert.match(run.stderr, /updater\.pubkey is empty/, `${tool}:\n${run.stderr}`);
    assert.match(run.stderr, /release\.json cannot be built/);
  }
});

test("the README's real services section lists every setting of the settings file, and the build command", () => {
  const readme = readFileSync(join(projectRoot, 'README.md'), 'utf8');
  const section = readme.split(/^## /m).find((s) => s.startsWith('Real services\n'));
  assert.ok(section, 'no "Real services" section');
  const listed = [...section.matchAll(/^\| `([^`]+)` \|/gm)].map((m) => m[1]);
  assert.deepEqual([...listed].sort(), Object.keys(flatten(standinSettings)).sort());
  assert.match(section, /^make SETTINGS=\S+ BUILD=\S+/m);
});
