#!/usr/bin/env node
// Turns the front-end build folder into a C++ source file: every file brotli-compressed into a
// static asset table, the SHA-256 hashes of the scripts, and the default window icon as raw RGBA.
//
//   node embed_assets.mjs --src <folder> --icon <32x32.png> --out <file.cpp> [--quality 0-11]
//
// Needs nothing beyond Node.js itself: brotli and inflate come from node:zlib.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import zlib from 'node:zlib';

const brotliCompress = promisify(zlib.brotliCompress);

// A 4 MiB window lets the decoder reach back across the whole script bundle.
export const BROTLI_WINDOW_BITS = 22;
export const DEFAULT_QUALITY = 11;
export const ICON_SIZE = 32;

// ---------------------------------------------------------------------------------------------
// Collecting the assets

// Table keys are compared as bytes, so sort them as UTF-8 bytes rather than UTF-16 code units.
export function compareKeys(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

// Every file below `root` (symbolic links followed) as { key, file }, ordered by key.
export function listAssets(root) {
  const found = [];
  const walk = (dir, rel) => {
    for (const name of fs.readdirSync(dir)) {
      const file = path.join(dir, name);
      const relName = rel ? `${rel}/${name}` : name;
      const stat = fs.statSync(file);
      if (stat.isDirectory()) walk(file, relName);
      else if (stat.isFile()) found.push({ key: `/${relName}`, file });
    }
  };
  walk(root, '');
  return found.sort((a, b) => compareKeys(a.key, b.key));
}

export function compressAsset(bytes, quality = DEFAULT_QUALITY) {
  return brotliCompress(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: quality,
      [zlib.constants.BROTLI_PARAM_LGWIN]: BROTLI_WINDOW_BITS,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// The source of a content-security policy's script entry: "'sha256-" + base64 digest + "'".
export function scriptHash(bytes) {
  return `'sha256-${crypto.createHash('sha256').update(bytes).digest('base64')}'`;
}

// All assets of `root` as { key, bytes, compressed } ordered by key, and the script hashes.
// The files are compressed on node's worker threads, largest first: the script bundle alone
// takes most of the time, so it must not wait behind small files. A few encoders at a time keep
// memory bounded (each one holds a 4 MiB window and its match tables).
export async function collectAssets(root, { quality = DEFAULT_QUALITY } = {}) {
  const assets = listAssets(root).map(({ key, file }) => ({ key, bytes: fs.readFileSync(file) }));
  const queue = [...assets].sort((a, b) => b.bytes.length - a.bytes.length);
  const worker = async () => {
    for (let asset = queue.shift(); asset; asset = queue.shift()) {
      asset.compressed = await compressAsset(asset.bytes, quality);
    }
  };
  await Promise.all(Array.from({ length: Math.min(os.availableParallelism(), 8) }, worker));
  const scriptHashes = assets.filter((a) => a.key.endsWith('.js')).map((a) => scriptHash(a.bytes));
  return { assets, scriptHashes };
}

// ---------------------------------------------------------------------------------------------
// Reading the icon: a PNG decoder for 8-bit RGB and RGBA images without interlacing

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Returns { width, height, rgba } with rows top to bottom; throws on anything it cannot read.
export function decodePng(png) {
  if (png.length < 8 || !png.subarray(0, 8).equals(PNG_SIGNATURE)) throw new Error('not a PNG file');
  let header = null;
  let transparent = null;
  const idat = [];
  let pos = 8;
  let ended = false;
  while (!ended) {
    if (pos + 12 > png.length) throw new Error('PNG file is truncated');
    const length = png.readUInt32BE(pos);
    const type = png.toString('latin1', pos + 4, pos + 8);
    if (pos + 12 + length > png.length) throw new Error('PNG file is truncated');
    const data = png.subarray(pos + 8, pos + 8 + length);
    if (crc32(png.subarray(pos + 4, pos + 8 + length)) !== png.readUInt32BE(pos + 8 + length)) {
      throw new Error(`PNG chunk ${type} has a bad CRC`);
    }
    pos += 12 + length;
    if (type === 'IHDR') {
      header = {
        width: data.readUInt32BE(0),
        height: data.readUInt32BE(4),
        bitDepth: data[8],
        colorType: data[9],
        interlace: data[12],
      };
    } else if (type === 'tRNS') {
      transparent = data;
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      ended = true;
    }
  }
  if (!header) throw new Error('PNG file has no IHDR chunk');
  const { width, height, bitDepth, colorType, interlace } = header;
  if (bitDepth !== 8 || (colorType !== 2 && colorType !== 6)) {
    throw new Error(`unsupported PNG format (bit depth ${bitDepth}, colour type ${colorType})`);
  }
  if (interlace !== 0) throw new Error('interlaced PNG files are not supported');

  const channels = colorType === 6 ? 4 : 3;
  const stride = width * channels;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  if (raw.length < (stride + 1) * height) throw new Error('PNG image data is too short');

  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = y * (stride + 1) + 1;
    const row = y * stride;
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? pixels[row + x - channels] : 0;
      const b = y > 0 ? pixels[row - stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[row - stride + x - channels] : 0;
      let v = raw[src + x];
      switch (filter) {
        case 0:
          break;
        case 1:
          v += a;
          break;
        case 2:
          v += b;
          break;
        case 3:
          v += (a + b) >> 1;
          break;
        case 4:
          v += paeth(a, b, c);
          break;
        default:
          throw new Error(`unknown PNG filter type ${filter}`);
      }
      pixels[row + x] = v & 0xff;
    }
  }

  if (channels === 4) return { width, height, rgba: pixels };
  const rgba = Buffer.alloc(width * height * 4);
  // An RGB image's tRNS chunk names one colour (three 16-bit samples) that is fully transparent.
  const key = transparent && transparent.length >= 6 ? [transparent.readUInt16BE(0), transparent.readUInt16BE(2), transparent.readUInt16BE(4)] : null;
  for (let i = 0, j = 0; i < pixels.length; i += 3, j += 4) {
    rgba[j] = pixels[i];
    rgba[j + 1] = pixels[i + 1];
    rgba[j + 2] = pixels[i + 2];
    const clear = key && pixels[i] === key[0] && pixels[i + 1] === key[1] && pixels[i + 2] === key[2];
    rgba[j + 3] = clear ? 0 : 255;
  }
  return { width, height, rgba };
}

export function decodeIcon(png) {
  const { width, height, rgba } = decodePng(png);
  if (width !== ICON_SIZE || height !== ICON_SIZE) {
    throw new Error(`the window icon must be ${ICON_SIZE}x${ICON_SIZE}, not ${width}x${height}`);
  }
  return rgba;
}

// ---------------------------------------------------------------------------------------------
// Writing the C++ source

// Binary data goes into string literals: compilers read those far faster, and with far less
// memory, than brace lists of numbers. Octal escapes always take three digits, so a following
// digit can never be swallowed into the escape.
const LITERAL_CHARS = Array.from({ length: 256 }, (_, b) => {
  const printable = b >= 0x20 && b < 0x7f && b !== 0x22 /* " */ && b !== 0x5c /* \ */ && b !== 0x3f; /* ? */
  return printable ? String.fromCharCode(b) : `\\${b.toString(8).padStart(3, '0')}`;
});

const BYTES_PER_LINE = 64;

export function cxxStringLiteral(bytes, indent = '    ') {
  if (bytes.length === 0) return `${indent}""`;
  const lines = [];
  for (let start = 0; start < bytes.length; start += BYTES_PER_LINE) {
    let line = '';
    const end = Math.min(start + BYTES_PER_LINE, bytes.length);
    for (let i = start; i < end; i++) line += LITERAL_CHARS[bytes[i]];
    lines.push(`${indent}"${line}"`);
  }
  return lines.join('\n');
}

function cxxStringView(text) {
  const bytes = Buffer.from(text, 'utf8');
  return `std::string_view(${cxxStringLiteral(bytes, '').trim()}, ${bytes.length})`;
}

// The arrays hold one byte more than the data: the literal's closing NUL must fit.
function byteArray(name, bytes) {
  return `const unsigned char ${name}[${bytes.length + 1}] =\n${cxxStringLiteral(bytes)};\n`;
}

export function generateSource({ assets, scriptHashes, icon }) {
  const out = [];
  out.push(
    `// Generated by embed_assets.mjs from ${assets.length} front-end files; do not edit.`,
    '#include "embedded_assets.h"',
    '',
    '#include <iterator>',
    '#include <string_view>',
    '',
    'namespace app {',
    'namespace {',
    '',
  );
  assets.forEach((asset, i) => {
    out.push(`// ${asset.key.replace(/[^\x20-\x7e]/g, '?')}: ${asset.bytes.length} bytes`);
    out.push(byteArray(`kAsset${i}`, asset.compressed));
  });

  let entriesArgs = 'nullptr, 0';
  if (assets.length > 0) {
    out.push('const shell::AssetEntry kEntries[] = {');
    assets.forEach((asset, i) => {
      out.push(`    {${cxxStringView(asset.key)}, kAsset${i}, ${asset.compressed.length}},`);
    });
    out.push('};', '');
    entriesArgs = 'kEntries, std::size(kEntries)';
  }

  let hashesArgs = 'nullptr, 0';
  if (scriptHashes.length > 0) {
    out.push('const std::string_view kScriptHashes[] = {');
    for (const hash of scriptHashes) out.push(`    ${cxxStringView(hash)},`);
    out.push('};', '');
    hashesArgs = 'kScriptHashes, std::size(kScriptHashes)';
  }

  out.push(byteArray('kDefaultWindowIcon', icon));
  out.push(
    '}  // namespace',
    '',
    'const shell::AssetTable& asset_table() {',
    `  static const shell::AssetTable table(${entriesArgs}, ${hashesArgs});`,
    '  return table;',
    '}',
    '',
    `std::span<const unsigned char, ${icon.length}> default_window_icon() {`,
    `  return std::span<const unsigned char, ${icon.length}>(kDefaultWindowIcon, ${icon.length});`,
    '}',
    '',
    '}  // namespace app',
    '',
  );
  return out.join('\n');
}

// ---------------------------------------------------------------------------------------------
// Command line

function parseArgs(argv) {
  const args = { quality: DEFAULT_QUALITY };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === '--src') args.src = value;
    else if (flag === '--icon') args.icon = value;
    else if (flag === '--out') args.out = value;
    else if (flag === '--quality') args.quality = Number(value);
    else throw new Error(`unknown option ${flag}`);
  }
  if (!args.src || !args.icon || !args.out) {
    throw new Error('usage: embed_assets.mjs --src <folder> --icon <png> --out <file.cpp> [--quality 0-11]');
  }
  if (!Number.isInteger(args.quality) || args.quality < 0 || args.quality > 11) {
    throw new Error('--quality must be an integer from 0 to 11');
  }
  return args;
}

export async function main(argv) {
  const args = parseArgs(argv);
  const started = Date.now();
  const { assets, scriptHashes } = await collectAssets(args.src, { quality: args.quality });
  const icon = decodeIcon(fs.readFileSync(args.icon));
  const source = generateSource({ assets, scriptHashes, icon });
  // Write beside the target and rename, so an interrupted build never leaves half a file.
  const partial = `${args.out}.partial`;
  fs.mkdirSync(path.dirname(args.out), { recursive: true });
  fs.writeFileSync(partial, source);
  fs.renameSync(partial, args.out);

  const plain = assets.reduce((n, a) => n + a.bytes.length, 0);
  const packed = assets.reduce((n, a) => n + a.compressed.length, 0);
  console.log(
    `embed_assets: ${assets.length} files, ${scriptHashes.length} scripts, ` +
      `${plain} -> ${packed} bytes (quality ${args.quality}) in ${Date.now() - started} ms`,
  );
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((error) => {
    console.error(`embed_assets: ${error.message}`);
    process.exit(1);
  });
}
