// Tests of the asset-table generator and of the bundle icons: node --test config/embed/embed_test.mjs
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { collectAssets, crc32 as generatorCrc32, decodeIcon, decodePng } from './embed_assets.mjs';
import { ICNS_TYPES, ICO_SIZES, renderIcon, writeIcons } from '../icons/make_icons.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const iconsDir = path.join(repo, 'config/icons');
const generator = path.join(here, 'embed_assets.mjs');

// An independent CRC where node has one, so the PNG fixtures do not lean on the code under test.
const crc32 = zlib.crc32 ?? generatorCrc32;

const tmpDirs = [];
function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'embed-test-'));
  tmpDirs.push(dir);
  return dir;
}
after(() => tmpDirs.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('base64');

// ---------------------------------------------------------------------------------------------
// A small front-end build folder

const FIXTURE = {
  'index.html': '<!doctype html><script type="module" src="/assets/index-4f2a.js"></script>',
  'assets/index-4f2a.js': 'export const answer = 42;\n'.repeat(2000),
  'assets/index-4f2a.js.map': '{"version":3}',
  'assets/fontawesome-webfont.woff2': crypto.randomBytes(50_000),
  'js/audio-worklet-processor.js': 'registerProcessor("pcm", class extends AudioWorkletProcessor {});',
  'tinymce/langs/zh_CN.js': 'tinymce.addI18n("zh_CN", {"Bold": "粗体"});',
  'tinymce/plugins/second/plugin.min.js': 'abc',
  '中文/名字.js': '// non-ASCII path',
  'Z.js': '',
  'a b.svg': '<svg xmlns="http://www.w3.org/2000/svg"/>',
  'empty.txt': '',
  // UTF-16 order would put the astral character first; byte order puts it last.
  '\u{1F600}.txt': 'astral',
  '\uFF5A.txt': 'fullwidth',
};

function writeFixture() {
  const dir = tempDir();
  for (const [name, content] of Object.entries(FIXTURE)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), content);
  }
  return dir;
}

// Keys in byte order: upper case before lower case, UTF-8 after ASCII.
const EXPECTED_KEYS = [
  '/Z.js',
  '/a b.svg',
  '/assets/fontawesome-webfont.woff2',
  '/assets/index-4f2a.js',
  '/assets/index-4f2a.js.map',
  '/empty.txt',
  '/index.html',
  '/js/audio-worklet-processor.js',
  '/tinymce/langs/zh_CN.js',
  '/tinymce/plugins/second/plugin.min.js',
  '/中文/名字.js',
  '/\uFF5A.txt',
  '/\u{1F600}.txt',
];
const EXPECTED_SCRIPTS = EXPECTED_KEYS.filter((key) => key.endsWith('.js'));
const contentOf = (key) => Buffer.from(FIXTURE[key.slice(1)]);

describe('asset table', () => {
  let fixture;
  before(() => {
    fixture = writeFixture();
  });

  test('keys are slash paths in byte order, each one brotli stream of the file', async () => {
    const { assets } = await collectAssets(fixture, { quality: 5 });
    assert.deepEqual(
      assets.map((a) => a.key),
      EXPECTED_KEYS,
    );
    for (const { key, compressed } of assets) {
      assert.deepEqual(zlib.brotliDecompressSync(compressed), contentOf(key), key);
      // Stream header: WBITS 22 is the bit 1 followed by the three bits 101.
      assert.equal(compressed[0] & 0x0f, 0x0b, `${key} is not written with a 22-bit window`);
    }
  });

  test('one hash per script, ordered by key, of the uncompressed bytes', async () => {
    const { scriptHashes } = await collectAssets(fixture, { quality: 5 });
    assert.deepEqual(
      scriptHashes,
      EXPECTED_SCRIPTS.map((key) => `'sha256-${sha256(contentOf(key))}'`),
    );
    for (const hash of scriptHashes) assert.match(hash, /^'sha256-[A-Za-z0-9+/]{43}='$/);
    assert.ok(scriptHashes.every((hash) => hash.length === 53));
    // Known digests: SHA-256 of "abc" and of nothing.
    const at = (key) => scriptHashes[EXPECTED_SCRIPTS.indexOf(key)];
    assert.equal(at('/tinymce/plugins/second/plugin.min.js'), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    assert.equal(at('/Z.js'), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  });

  const compiler = spawnSync('g++', ['--version']).status === 0 && spawnSync('pkg-config', ['--exists', 'libbrotlidec']).status === 0;

  test(
    'the generated C++ compiles and the table serves the source bytes',
    {
      skip: !compiler && 'needs g++ and libbrotlidec',
      timeout: 120_000,
    },
    () => {
      const work = tempDir();
      const cpp = path.join(work, 'embedded_assets.cpp');
      const run = spawnSync(process.execPath, [generator, '--src', fixture, '--icon', path.join(iconsDir, '32x32.png'), '--out', cpp, '--quality', '5'], {
        encoding: 'utf8',
      });
      assert.equal(run.status, 0, run.stderr);

      const dump = path.join(work, 'dump.cpp');
      fs.writeFileSync(
        dump,
        `
      #include "embedded_assets.h"
      #include <cstdio>
      static void hex(const unsigned char* p, std::size_t n) { for (std::size_t i = 0; i < n; ++i) std::printf("%02x", p[i]); }
      int main() {
        const auto& table = app::asset_table();
        for (const auto& e : table.entries()) {
          auto bytes = table.get(e.key);
          if (!bytes) return 1;
          std::printf("E ");
          hex(reinterpret_cast<const unsigned char*>(e.key.data()), e.key.size());
          std::printf(" ");
          hex(bytes->data(), bytes->size());
          std::printf("\\n");
        }
        for (auto h : table.script_hashes()) std::printf("H %.*s\\n", int(h.size()), h.data());
        auto icon = app::default_window_icon();
        std::printf("I ");
        hex(icon.data(), icon.size());
        std::printf("\\n");
      }`,
      );
      const flags = spawnSync('pkg-config', ['--cflags', '--libs', 'libbrotlidec'], { encoding: 'utf8' }).stdout.trim().split(/\s+/).filter(Boolean);
      const exe = path.join(work, 'dump');
      const build = spawnSync(
        'g++',
        ['-std=c++20', '-O0', `-I${here}`, `-I${path.join(repo, 'shell/src')}`, cpp, path.join(repo, 'shell/src/core/assets.cpp'), dump, ...flags, '-o', exe],
        { encoding: 'utf8' },
      );
      assert.equal(build.status, 0, build.stderr);

      const out = spawnSync(exe, { encoding: 'utf8', maxBuffer: 64 << 20 });
      assert.equal(out.status, 0, out.stderr);
      const lines = out.stdout.trim().split('\n');
      const entries = lines.filter((l) => l.startsWith('E ')).map((l) => l.split(' '));
      assert.deepEqual(
        entries.map(([, key]) => Buffer.from(key, 'hex').toString('utf8')),
        EXPECTED_KEYS,
      );
      for (const [, key, data] of entries) {
        const name = Buffer.from(key, 'hex').toString('utf8');
        assert.deepEqual(Buffer.from(data ?? '', 'hex'), contentOf(name), name);
      }
      assert.deepEqual(
        lines.filter((l) => l.startsWith('H ')).map((l) => l.slice(2)),
        EXPECTED_SCRIPTS.map((key) => `'sha256-${sha256(contentOf(key))}'`),
      );
      const icon = Buffer.from(lines.find((l) => l.startsWith('I ')).slice(2), 'hex');
      assert.deepEqual(icon, decodeIcon(fs.readFileSync(path.join(iconsDir, '32x32.png'))));
    },
  );

  test('the command line refuses a window icon of the wrong size', () => {
    const run = spawnSync(
      process.execPath,
      [generator, '--src', fixture, '--icon', path.join(iconsDir, '128x128.png'), '--out', path.join(tempDir(), 'x.cpp')],
      { encoding: 'utf8' },
    );
    assert.equal(run.status, 1);
    assert.match(run.stderr, /must be 32x32, not 128x128/);
  });
});

// ---------------------------------------------------------------------------------------------
// PNG decoding

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), body.length + 4);
  return out;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A PNG whose row y uses filter y % 5, with its image data split over two IDAT chunks.
function pngFile({ width, height, channels, pixels, colorType = channels === 4 ? 6 : 2, bitDepth = 8, interlace = 0, extra = [] }) {
  const stride = width * channels;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    const filter = y % 5;
    raw[y * (stride + 1)] = filter;
    for (let x = 0; x < stride; x++) {
      const at = (xx, yy) => (xx < 0 || yy < 0 ? 0 : pixels[yy * stride + xx]);
      const [a, b, c] = [at(x - channels, y), at(x, y - 1), at(x - channels, y - 1)];
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      raw[y * (stride + 1) + 1 + x] = (pixels[y * stride + x] - predictor) & 0xff;
    }
  }
  const data = zlib.deflateSync(raw);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([bitDepth, colorType, 0, 0, interlace], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    ...extra,
    chunk('IDAT', data.subarray(0, data.length >> 1)),
    chunk('IDAT', data.subarray(data.length >> 1)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

describe('PNG decoding', () => {
  test('RGBA and RGB images with all five filter types', () => {
    const rgba = crypto.randomBytes(32 * 32 * 4);
    assert.deepEqual(decodePng(pngFile({ width: 32, height: 32, channels: 4, pixels: rgba })), { width: 32, height: 32, rgba });

    // RGB: opaque, except the colour its tRNS chunk names.
    const rgb = crypto.randomBytes(7 * 5 * 3);
    rgb.copy(rgb, 3 * 9, 0, 3); // pixel 9 has the colour of pixel 0
    const key = Buffer.alloc(6);
    [rgb[0], rgb[1], rgb[2]].forEach((v, i) => key.writeUInt16BE(v, i * 2));
    const decoded = decodePng(pngFile({ width: 7, height: 5, channels: 3, pixels: rgb, extra: [chunk('tRNS', key)] }));
    assert.equal(decoded.rgba.length, 7 * 5 * 4);
    for (let i = 0; i < 35; i++) {
      assert.deepEqual([...decoded.rgba.subarray(i * 4, i * 4 + 3)], [...rgb.subarray(i * 3, i * 3 + 3)]);
      const clear = rgb.subarray(i * 3, i * 3 + 3).equals(rgb.subarray(0, 3));
      assert.equal(decoded.rgba[i * 4 + 3], clear ? 0 : 255, `alpha of pixel ${i}`);
    }
  });

  test('refuses what it cannot read', () => {
    const good = pngFile({ width: 2, height: 2, channels: 4, pixels: Buffer.alloc(16, 7) });
    const badCrc = Buffer.from(good);
    badCrc[29] ^= 1; // inside the IHDR CRC
    const cases = [
      [Buffer.from('GIF89a not a png'), /not a PNG/],
      [badCrc, /bad CRC/],
      [good.subarray(0, 40), /truncated/],
      [pngFile({ width: 2, height: 2, channels: 4, pixels: Buffer.alloc(16), interlace: 1 }), /interlaced/],
      [pngFile({ width: 2, height: 2, channels: 1, pixels: Buffer.alloc(4), colorType: 3 }), /colour type 3/],
      [pngFile({ width: 2, height: 2, channels: 8, pixels: Buffer.alloc(32), bitDepth: 16 }), /bit depth 16/],
    ];
    for (const [png, message] of cases) assert.throws(() => decodePng(png), message);
  });

  test('the bundle icon decodes to the 4,096 bytes of the 32-pixel drawing', () => {
    const icon = decodeIcon(fs.readFileSync(path.join(iconsDir, '32x32.png')));
    assert.equal(icon.length, 4096);
    assert.deepEqual(icon, renderIcon(32));
    assert.equal(icon[3], 0, 'the corner lies outside the rounded square');
    assert.equal(icon[(16 * 32 + 16) * 4 + 3], 255, 'the centre is opaque');
  });
});

// ---------------------------------------------------------------------------------------------
// Bundle icons

describe('bundle icons', () => {
  const NAMES = ['32x32.png', '128x128.png', '128x128@2x.png', 'icon.icns', 'icon.ico'];

  test('the committed files are what make_icons.mjs draws', () => {
    const dir = tempDir();
    writeIcons(dir);
    for (const name of NAMES) {
      assert.ok(
        fs.readFileSync(path.join(dir, name)).equals(fs.readFileSync(path.join(iconsDir, name))),
        `${name} is stale: run node config/icons/make_icons.mjs`,
      );
    }
    for (const [name, size] of [
      ['32x32.png', 32],
      ['128x128.png', 128],
      ['128x128@2x.png', 256],
    ]) {
      const { width, height } = decodePng(fs.readFileSync(path.join(iconsDir, name)));
      assert.deepEqual([width, height], [size, size], name);
    }
  });

  test('icon.ico and icon.icns hold one PNG per size, in order', () => {
    const ico = fs.readFileSync(path.join(iconsDir, 'icon.ico'));
    assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, ICO_SIZES.length]);
    const icoSizes = ICO_SIZES.map((_, i) => {
      const at = 6 + 16 * i;
      const size = ico[at] || 256;
      const png = ico.subarray(ico.readUInt32LE(at + 12), ico.readUInt32LE(at + 12) + ico.readUInt32LE(at + 8));
      assert.equal(decodePng(png).width, size);
      return size;
    });
    assert.deepEqual(icoSizes, [32, 16, 24, 48, 64, 256]);

    const icns = fs.readFileSync(path.join(iconsDir, 'icon.icns'));
    assert.equal(icns.toString('latin1', 0, 4), 'icns');
    assert.equal(icns.readUInt32BE(4), icns.length);
    const elements = [];
    for (let at = 8; at < icns.length; at += icns.readUInt32BE(at + 4)) {
      const png = icns.subarray(at + 8, at + icns.readUInt32BE(at + 4));
      elements.push([icns.toString('latin1', at, at + 4), decodePng(png).width]);
    }
    assert.deepEqual(elements, ICNS_TYPES);
  });
});
