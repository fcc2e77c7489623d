#!/usr/bin/env node
// Draws the application icon (a white microphone between waveform bars on a blue rounded
// square) and writes the bundle icons: 32x32.png, 128x128.png, 128x128@2x.png, icon.ico and
// icon.icns. Run it again after changing the drawing:
//
//   node config/icons/make_icons.mjs [output folder, default: this folder]
//
// The shapes are signed distance functions, so every size is drawn directly with smooth edges
// instead of being scaled down from a large bitmap. Needs nothing beyond Node.js.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

// ---------------------------------------------------------------------------------------------
// The drawing, in units of the icon's side (0..1, y pointing down)

const length = (x, y) => Math.hypot(x, y);

function roundedBox(x, y, cx, cy, half, radius) {
  const qx = Math.abs(x - cx) - half + radius;
  const qy = Math.abs(y - cy) - half + radius;
  return length(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius;
}

function segment(x, y, ax, ay, bx, by, radius) {
  const px = x - ax,
    py = y - ay,
    dx = bx - ax,
    dy = by - ay;
  const h = Math.max(0, Math.min(1, (px * dx + py * dy) / (dx * dx + dy * dy)));
  return length(px - dx * h, py - dy * h) - radius;
}

// The lower half of a ring, with round ends.
function lowerArc(x, y, cx, cy, radius, halfWidth) {
  if (y >= cy) return Math.abs(length(x - cx, y - cy) - radius) - halfWidth;
  return Math.min(length(x - cx + radius, y - cy), length(x - cx - radius, y - cy)) - halfWidth;
}

const STROKE = 0.032;
const MIC_CENTRE_Y = 0.47;

function markDistance(x, y) {
  let d = segment(x, y, 0.5, 0.28, 0.5, MIC_CENTRE_Y, 0.105); // capsule
  d = Math.min(d, lowerArc(x, y, 0.5, MIC_CENTRE_Y, 0.175, STROKE)); // holder
  d = Math.min(d, segment(x, y, 0.5, 0.645, 0.5, 0.75, STROKE)); // stem
  d = Math.min(d, segment(x, y, 0.39, 0.765, 0.61, 0.765, STROKE)); // foot
  for (const [dx, half] of [
    [0.275, 0.085],
    [0.36, 0.045],
  ]) {
    // waveform bars, both sides
    for (const bx of [0.5 - dx, 0.5 + dx]) {
      d = Math.min(d, segment(x, y, bx, MIC_CENTRE_Y - half, bx, MIC_CENTRE_Y + half, 0.026));
    }
  }
  return d;
}

const TOP = [0x4f, 0x8e, 0xf7];
const BOTTOM = [0x1d, 0x4e, 0xd8];

// RGBA, rows top to bottom, straight (not premultiplied) alpha.
export function renderIcon(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const coverage = (d) => Math.max(0, Math.min(1, 0.5 - d * size));
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      const x = (px + 0.5) / size;
      const y = (py + 0.5) / size;
      const back = coverage(roundedBox(x, y, 0.5, 0.5, 0.46, 0.2));
      const mark = coverage(markDistance(x, y));
      const t = Math.min(1, Math.max(0, (x * 0.3 + y) / 1.3));
      const i = (py * size + px) * 4;
      for (let c = 0; c < 3; c++) {
        const blue = TOP[c] + (BOTTOM[c] - TOP[c]) * t;
        rgba[i + c] = Math.round(blue + (255 - blue) * mark);
      }
      rgba[i + 3] = Math.round(255 * back);
    }
  }
  return rgba;
}

// ---------------------------------------------------------------------------------------------
// PNG writing: 8-bit RGBA, each row with whichever of the five filters leaves the smallest sum

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a),
    pb = Math.abs(p - b),
    pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

function filterRow(type, rgba, y, stride) {
  const out = Buffer.alloc(stride + 1);
  out[0] = type;
  const row = y * stride;
  for (let x = 0; x < stride; x++) {
    const a = x >= 4 ? rgba[row + x - 4] : 0;
    const b = y > 0 ? rgba[row - stride + x] : 0;
    const c = x >= 4 && y > 0 ? rgba[row - stride + x - 4] : 0;
    const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][type];
    out[x + 1] = (rgba[row + x] - predictor) & 0xff;
  }
  return out;
}

export function encodePng(width, height, rgba) {
  const stride = width * 4;
  const rows = [];
  for (let y = 0; y < height; y++) {
    let best = null;
    let bestScore = Infinity;
    for (let type = 0; type < 5; type++) {
      const row = filterRow(type, rgba, y, stride);
      let score = 0;
      for (let i = 1; i < row.length; i++) score += row[i] < 128 ? row[i] : 256 - row[i];
      if (score < bestScore) [best, bestScore] = [row, score];
    }
    rows.push(best);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, deflate, adaptive filters, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---------------------------------------------------------------------------------------------
// Containers

// A Windows icon whose images are PNG files, in the order given.
export function buildIco(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, png }, i) => {
    const at = 6 + 16 * i;
    header[at] = size >= 256 ? 0 : size; // 0 stands for 256
    header[at + 1] = size >= 256 ? 0 : size;
    header.writeUInt16LE(1, at + 4); // colour planes
    header.writeUInt16LE(32, at + 6); // bits per pixel
    header.writeUInt32LE(png.length, at + 8);
    header.writeUInt32LE(offset, at + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...images.map((image) => image.png)]);
}

// A macOS icon family: big-endian "type, length" elements, each holding a PNG file.
export function buildIcns(elements) {
  const parts = elements.map(({ type, png }) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, 'latin1');
    head.writeUInt32BE(png.length + 8, 4);
    return Buffer.concat([head, png]);
  });
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'latin1');
  head.writeUInt32BE(8 + parts.reduce((n, p) => n + p.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

// Icon sizes in the Windows icon, in this order.
export const ICO_SIZES = [32, 16, 24, 48, 64, 256];
// The PNG-holding element types of the macOS icon family, by size.
export const ICNS_TYPES = [
  ['icp4', 16],
  ['icp5', 32],
  ['icp6', 64],
  ['ic07', 128],
  ['ic08', 256],
  ['ic09', 512],
];

export function writeIcons(folder) {
  const cache = new Map();
  const png = (size) => {
    if (!cache.has(size)) cache.set(size, encodePng(size, size, renderIcon(size)));
    return cache.get(size);
  };
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, '32x32.png'), png(32));
  fs.writeFileSync(path.join(folder, '128x128.png'), png(128));
  fs.writeFileSync(path.join(folder, '128x128@2x.png'), png(256));
  fs.writeFileSync(path.join(folder, 'icon.ico'), buildIco(ICO_SIZES.map((size) => ({ size, png: png(size) }))));
  fs.writeFileSync(path.join(folder, 'icon.icns'), buildIcns(ICNS_TYPES.map(([type, size]) => ({ type, png: png(size) }))));
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  writeIcons(process.argv[2] ?? path.dirname(fileURLToPath(import.meta.url)));
}
