// Builds the decoder tables for gb18030 and windows-1252 at build time.
//
//   node make_encoding_tables.mjs OUTPUT.cpp
//
// The tables are not typed by hand: the gb18030 two-byte index and the four-byte ranges are read
// out of Node's built-in TextDecoder (its ICU data), the windows-1252 upper half out of the C
// library's iconv. A handful of positions are then pinned to the values the WHATWG Encoding
// Standard gives (its own notes explain each one, see OVERRIDES below), and the result is checked
// against points the standard fixes. Any disagreement stops the build with a message naming the
// point, so a toolchain update can never change the decoders silently.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

const output = process.argv[2];
if (!output) fail('usage: make_encoding_tables.mjs OUTPUT.cpp');

function fail(message) {
  process.stderr.write(`make_encoding_tables: ${message}\n`);
  process.exit(1);
}
const hex = (n) => '0x' + n.toString(16).toUpperCase();

// ---- gb18030 two-byte index: pointer = (lead - 0x81) * 190 + (trail - offset) --------------------

const TWO_BYTE_POINTERS = 23940; // leads 0x81..0xFE, 190 trails each
const twoByteBytes = (pointer) => {
  const lead = 0x81 + Math.floor(pointer / 190);
  const t = pointer % 190;
  return [lead, t + (t < 0x3f ? 0x40 : 0x41)];
};

let gb;
try {
  gb = new TextDecoder('gb18030', { fatal: true });
} catch (e) {
  fail(`this Node.js has no gb18030 decoder (it needs full ICU): ${e.message}`);
}
const decodeOne = (bytes) => {
  let text;
  try {
    text = gb.decode(new Uint8Array(bytes));
  } catch {
    return null;
  }
  const cps = [...text];
  return cps.length === 1 ? cps[0].codePointAt(0) : null;
};

const index = new Array(TWO_BYTE_POINTERS);
for (let p = 0; p < TWO_BYTE_POINTERS; p++) index[p] = decodeOne(twoByteBytes(p)) ?? 0;

// Positions where the standard's index is pinned, written as the byte pair. ICU builds before
// GB18030-2022 support (ICU 73) disagree with the standard on these, so they are set explicitly:
// - 0xA3 0xA0 maps to U+3000 rather than U+E5E5, for compatibility with deployed content.
// - 0xA8 0xBC maps to U+1E3F (the GB18030-2005 alignment; U+E7C7 moved to a four-byte code).
// - The eighteen GB18030-2022 mappings that the standard merged into its index, replacing the
//   private-use code points they had before (vertical punctuation and eight CJK ideographs).
const OVERRIDES = [
  [0xa3a0, 0x3000],
  [0xa8bc, 0x1e3f],
  [0xa6d9, 0xfe10],
  [0xa6da, 0xfe12],
  [0xa6db, 0xfe11],
  [0xa6dc, 0xfe13],
  [0xa6dd, 0xfe14],
  [0xa6de, 0xfe15],
  [0xa6df, 0xfe16],
  [0xa6ec, 0xfe17],
  [0xa6ed, 0xfe18],
  [0xa6f3, 0xfe19],
  [0xfe59, 0x9fb4],
  [0xfe61, 0x9fb5],
  [0xfe66, 0x9fb6],
  [0xfe67, 0x9fb7],
  [0xfe6d, 0x9fb8],
  [0xfe7e, 0x9fb9],
  [0xfe90, 0x9fba],
  [0xfea0, 0x9fbb],
];
const pointerOf = (pair) => {
  const lead = pair >> 8,
    trail = pair & 0xff;
  return (lead - 0x81) * 190 + (trail - (trail < 0x7f ? 0x40 : 0x41));
};
let overridden = 0;
for (const [pair, cp] of OVERRIDES) {
  const p = pointerOf(pair);
  if (index[p] !== cp) overridden++;
  index[p] = cp;
}

const missing = index.filter((cp) => cp === 0).length;
if (missing !== 0) fail(`gb18030 two-byte index has ${missing} unmapped pointers; expected none`);
if (index.some((cp) => cp > 0xffff)) fail('gb18030 two-byte index maps outside the BMP');

// ---- gb18030 ranges: four-byte pointers 0..39419 cover the rest of the BMP ---------------------

const FOUR_BYTE_BMP_POINTERS = 39420;
const fourByteBytes = (p) => [0x81 + Math.floor(p / 12600), 0x30 + (Math.floor(p / 1260) % 10), 0x81 + (Math.floor(p / 10) % 126), 0x30 + (p % 10)];
// Pointer 7457 is the one place where the standard decodes by a special case (U+E7C7) instead of
// by its ranges; the ranges themselves run straight through it.
const SPECIAL_POINTER = 7457;
const ranges = [];
let previous = -2;
for (let p = 0; p < FOUR_BYTE_BMP_POINTERS; p++) {
  let cp = decodeOne(fourByteBytes(p));
  if (p === SPECIAL_POINTER) {
    if (cp !== 0xe7c7) fail(`four-byte pointer 7457 decodes to ${cp && hex(cp)}, expected U+E7C7`);
    cp = previous + 1;
  }
  if (cp === null) fail(`four-byte pointer ${p} does not decode`);
  if (cp !== previous + 1) ranges.push([p, cp]);
  previous = cp;
}
if (previous !== 0xffff) fail(`the last BMP four-byte pointer decodes to ${hex(previous)}, expected U+FFFF`);
ranges.push([189000, 0x10000]); // the supplementary planes are one linear run
if (ranges.length !== 207) fail(`gb18030 ranges: found ${ranges.length}, the standard has 207`);

// The supplementary run is checked end to end in one pass over every pointer.
{
  const count = 0x110000 - 0x10000;
  const bytes = new Uint8Array(count * 4);
  for (let i = 0; i < count; i++) {
    const p = 189000 + i;
    bytes.set(fourByteBytes(p), i * 4);
  }
  const text = gb.decode(bytes);
  let i = 0;
  for (const ch of text) {
    if (ch.codePointAt(0) !== 0x10000 + i) fail(`four-byte pointer ${189000 + i} is not U+${hex(0x10000 + i)}`);
    i++;
  }
  if (i !== count) fail('supplementary four-byte run is incomplete');
}

// ---- windows-1252: bytes 0x80..0xFF ------------------------------------------------------------

// Each upper byte is converted on its own line so that an undefined byte, which iconv drops,
// cannot shift the others.
let iconvOut;
try {
  const input = [];
  for (let b = 0x80; b <= 0xff; b++) input.push(b, 0x0a);
  iconvOut = execFileSync('iconv', ['-c', '-f', 'CP1252', '-t', 'UTF-8'], {
    input: Buffer.from(input),
    stdio: ['pipe', 'pipe', 'ignore'],
  });
} catch (e) {
  // iconv -c exits with status 1 after dropping the undefined bytes; anything else is a failure.
  if (e.status !== 1 || !e.stdout) fail(`cannot run iconv: ${e.message}`);
  iconvOut = e.stdout;
}
const lines = iconvOut.toString('utf8').split('\n');
if (lines.length !== 129) fail(`iconv gave ${lines.length - 1} windows-1252 lines, expected 128`);
const win1252 = [];
for (let b = 0x80; b <= 0xff; b++) {
  const line = lines[b - 0x80];
  if (line === '') {
    // The standard maps the five bytes that Microsoft leaves undefined to the C1 controls of
    // the same value, so this decoder never fails.
    if (![0x81, 0x8d, 0x8f, 0x90, 0x9d].includes(b)) fail(`iconv leaves windows-1252 byte ${hex(b)} undefined`);
    win1252.push(b);
  } else {
    if ([...line].length !== 1) fail(`windows-1252 byte ${hex(b)} gave more than one character`);
    win1252.push(line.codePointAt(0));
  }
}

// ---- points the standard fixes -----------------------------------------------------------------

const expectIndex = (pair, cp) => {
  const got = index[pointerOf(pair)];
  if (got !== cp) fail(`gb18030 ${hex(pair)} is ${hex(got)}, expected U+${hex(cp)}`);
};
expectIndex(0x8140, 0x4e02);
expectIndex(0xa1a1, 0x3000);
expectIndex(0xa2e3, 0x20ac);
expectIndex(0xd6d0, 0x4e2d);
expectIndex(0xfe51, 0xe816);
expectIndex(0xfe50, 0x2e81);
expectIndex(0xfefe, 0xe4c5);
const rangeCodePoint = (p) => {
  let r = ranges[0];
  for (const candidate of ranges) if (candidate[0] <= p) r = candidate;
  return r[1] + p - r[0];
};
const expectRange = (p, cp) => {
  if (rangeCodePoint(p) !== cp) fail(`gb18030 ranges pointer ${p} is ${hex(rangeCodePoint(p))}, expected U+${hex(cp)}`);
};
expectRange(0, 0x80);
expectRange(7457, 0x1e3f); // the ranges' own value there; the decoder's special case wins
expectRange(7922, 0x2011);
expectRange(39076, 0xfe10); // 0x84 0x31 0x82 0x36 keeps decoding to U+FE10
expectRange(39419, 0xffff);
const expectWin = (b, cp) => {
  if (win1252[b - 0x80] !== cp) fail(`windows-1252 ${hex(b)} is ${hex(win1252[b - 0x80])}, expected U+${hex(cp)}`);
};
expectWin(0x80, 0x20ac);
expectWin(0x8a, 0x0160);
expectWin(0x9f, 0x0178);
for (let b = 0xa0; b <= 0xff; b++) expectWin(b, b);

// ---- output ------------------------------------------------------------------------------------

const rows = (values, perLine) => {
  const out = [];
  for (let i = 0; i < values.length; i += perLine) out.push('  ' + values.slice(i, i + perLine).join(',') + ',');
  return out.join('\n');
};
const text = `// Generated by make_encoding_tables.mjs at build time. Do not edit.
#include "encoding_tables.h"

namespace app::files {

const std::uint16_t gb18030_index[kGb18030IndexSize] = {
${rows(index.map(hex), 16)}
};

const Gb18030Range gb18030_ranges[kGb18030RangeCount] = {
${rows(
  ranges.map(([p, cp]) => `{${p},${hex(cp)}}`),
  8,
)}
};

const std::uint16_t windows1252_high[128] = {
${rows(win1252.map(hex), 16)}
};

}  // namespace app::files
`;
writeFileSync(output, text);
process.stdout.write(`encoding tables: ${index.length} two-byte, ${ranges.length} ranges, ` + `${overridden} pinned values differed from this Node.js\n`);
