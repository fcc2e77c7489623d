// Draws the front end's three raster images (the update banner, the maker's logo and the
// support avatar) and writes them as PNG files into ../public. No packages: shapes are
// rasterised here with 4 x 4 supersampling and encoded with node's zlib.
//   node web/art/make_png.mjs
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// ---------------------------------------------------------------- PNG encoding
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function encodePng(canvas) {
  const { w, h, px } = canvas;
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 4 + 1)] = 0;
    for (let x = 0; x < w * 4; x++) raw[y * (w * 4 + 1) + 1 + x] = Math.round(Math.min(1, Math.max(0, px[y * w * 4 + x])) * 255);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---------------------------------------------------------------- rasteriser
function canvas(w, h) {
  return { w, h, px: new Float32Array(w * h * 4) };
}

const hex = (s, a = 1) => [parseInt(s.slice(1, 3), 16) / 255, parseInt(s.slice(3, 5), 16) / 255, parseInt(s.slice(5, 7), 16) / 255, a];

// Paint every pixel of the box whose samples fall inside the shape, "over" what is there.
function fill(cv, inside, [x0, y0, x1, y1], paint) {
  const S = 4;
  const xa = Math.max(0, Math.floor(x0)),
    xb = Math.min(cv.w - 1, Math.ceil(x1));
  const ya = Math.max(0, Math.floor(y0)),
    yb = Math.min(cv.h - 1, Math.ceil(y1));
  for (let y = ya; y <= yb; y++) {
    for (let x = xa; x <= xb; x++) {
      let hits = 0;
      for (let j = 0; j < S; j++) for (let i = 0; i < S; i++) if (inside(x + (i + 0.5) / S, y + (j + 0.5) / S)) hits++;
      if (!hits) continue;
      const [r, g, b, a] = typeof paint === 'function' ? paint(x + 0.5, y + 0.5) : paint;
      const cov = (hits / (S * S)) * a;
      const k = (y * cv.w + x) * 4;
      const da = cv.px[k + 3];
      const oa = cov + da * (1 - cov);
      if (oa <= 0) continue;
      for (let c = 0; c < 3; c++) cv.px[k + c] = ([r, g, b][c] * cov + cv.px[k + c] * da * (1 - cov)) / oa;
      cv.px[k + 3] = oa;
    }
  }
}

function segDist(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax,
    dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy || 1)));
  return Math.hypot(px - ax - t * dx, py - ay - t * dy);
}

// Thick round-capped strokes along each polyline of `lines`.
function strokes(cv, lines, width, paint) {
  const segs = [];
  for (const line of lines) for (let i = 0; i + 1 < line.length; i++) segs.push([line[i], line[i + 1]]);
  if (line1(lines)) segs.push([lines[0][0], lines[0][0]]);
  const pts = lines.flat();
  const box = [
    Math.min(...pts.map((p) => p[0])) - width,
    Math.min(...pts.map((p) => p[1])) - width,
    Math.max(...pts.map((p) => p[0])) + width,
    Math.max(...pts.map((p) => p[1])) + width,
  ];
  fill(cv, (x, y) => segs.some(([a, b]) => segDist(x, y, a, b) <= width / 2), box, paint);
}
const line1 = (lines) => lines.length === 1 && lines[0].length === 1;

function roundRect(cv, x, y, w, h, r, paint) {
  fill(
    cv,
    (px, py) => {
      const qx = Math.max(x + r - px, 0, px - (x + w - r));
      const qy = Math.max(y + r - py, 0, py - (y + h - r));
      return qx * qx + qy * qy <= r * r;
    },
    [x, y, x + w, y + h],
    paint,
  );
}

function circle(cv, cx, cy, r, paint) {
  fill(cv, (x, y) => Math.hypot(x - cx, y - cy) <= r, [cx - r, cy - r, cx + r, cy + r], paint);
}

function polygon(cv, pts, paint) {
  const inside = (x, y) => {
    let c = false;
    for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
      const [xi, yi] = pts[i],
        [xj, yj] = pts[j];
      if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) c = !c;
    }
    return c;
  };
  fill(
    cv,
    inside,
    [Math.min(...pts.map((p) => p[0])), Math.min(...pts.map((p) => p[1])), Math.max(...pts.map((p) => p[0])), Math.max(...pts.map((p) => p[1]))],
    paint,
  );
}

function linear(x0, y0, x1, y1, c0, c1) {
  return (x, y) => {
    const dx = x1 - x0,
      dy = y1 - y0;
    const t = Math.max(0, Math.min(1, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)));
    return c0.map((v, i) => v + (c1[i] - v) * t);
  };
}

// Points along a circular arc; angles in degrees, 0 to the right, 90 downwards.
function arc(cx, cy, r, a0, a1, steps = 24) {
  return Array.from({ length: steps + 1 }, (_, i) => {
    const a = ((a0 + ((a1 - a0) * i) / steps) * Math.PI) / 180;
    return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
  });
}

// Glyphs as polylines on a 100-unit em box; drawn scaled at (x, y).
function place(lines, x, y, scale) {
  return lines.map((l) => l.map(([px, py]) => [x + px * scale, y + py * scale]));
}

const hanzi = {
  发: [
    [
      [26, 8],
      [20, 30],
    ],
    [
      [8, 36],
      [92, 36],
    ],
    [
      [66, 10],
      [76, 24],
    ],
    [
      [50, 37],
      [40, 68],
      [14, 94],
    ],
    [
      [40, 56],
      [76, 56],
      [60, 78],
      [34, 94],
    ],
    [
      [46, 68],
      [90, 94],
    ],
  ],
  现: [
    [
      [6, 20],
      [36, 20],
    ],
    [
      [10, 50],
      [33, 50],
    ],
    [
      [4, 84],
      [38, 74],
    ],
    [
      [21, 20],
      [21, 79],
    ],
    [
      [48, 10],
      [48, 62],
    ],
    [
      [48, 10],
      [88, 10],
      [88, 62],
    ],
    [
      [68, 24],
      [68, 50],
    ],
    [
      [62, 60],
      [44, 94],
    ],
    [
      [76, 60],
      [76, 88],
      [98, 88],
      [98, 76],
    ],
  ],
  新: [
    [
      [26, 4],
      [30, 14],
    ],
    [
      [8, 20],
      [46, 20],
    ],
    [
      [15, 26],
      [19, 36],
    ],
    [
      [40, 26],
      [34, 36],
    ],
    [
      [6, 42],
      [48, 42],
    ],
    [
      [10, 60],
      [44, 60],
    ],
    [
      [27, 42],
      [27, 96],
    ],
    [
      [26, 64],
      [8, 86],
    ],
    [
      [30, 68],
      [44, 80],
    ],
    [
      [92, 6],
      [62, 18],
    ],
    [
      [62, 18],
      [62, 56],
      [54, 94],
    ],
    [
      [62, 46],
      [98, 46],
    ],
    [
      [80, 46],
      [80, 98],
    ],
  ],
  版: [
    [
      [14, 10],
      [14, 70],
      [6, 96],
    ],
    [
      [32, 6],
      [32, 40],
    ],
    [
      [14, 40],
      [44, 40],
    ],
    [
      [14, 62],
      [40, 62],
      [40, 98],
    ],
    [
      [60, 12],
      [96, 8],
    ],
    [
      [60, 12],
      [60, 52],
      [50, 94],
    ],
    [
      [64, 42],
      [92, 42],
      [80, 70],
      [58, 94],
    ],
    [
      [70, 62],
      [98, 96],
    ],
  ],
  本: [
    [
      [8, 30],
      [92, 30],
    ],
    [
      [50, 4],
      [50, 98],
    ],
    [
      [48, 32],
      [10, 82],
    ],
    [
      [52, 32],
      [92, 82],
    ],
    [
      [32, 74],
      [68, 74],
    ],
  ],
};

// Latin letters: [advance width, polylines], x-height from 50 to 100, capitals from 0.
const latin = {
  V: [
    64,
    [
      [
        [0, 2],
        [32, 98],
        [64, 2],
      ],
    ],
  ],
  e: [50, [[[2, 76], [48, 76], ...arc(25, 76, 23, 0, -310)]]],
  l: [
    12,
    [
      [
        [4, 0],
        [4, 100],
      ],
    ],
  ],
  m: [
    68,
    [
      [
        [2, 52],
        [2, 100],
      ],
      [[2, 70], ...arc(18, 70, 16, 180, 360), [34, 100]],
      [[34, 70], ...arc(50, 70, 16, 180, 360), [66, 100]],
    ],
  ],
  o: [52, [arc(26, 76, 24, 0, 360, 40)]],
  r: [
    34,
    [
      [
        [2, 52],
        [2, 100],
      ],
      [[2, 74], ...arc(22, 74, 20, 180, 290)],
    ],
  ],
  a: [
    50,
    [
      arc(23, 77, 22, 0, 360, 40),
      [
        [46, 52],
        [46, 100],
      ],
    ],
  ],
};

function word(text, x, y, size) {
  const lines = [];
  let pen = x;
  const scale = size / 100;
  for (const ch of text) {
    const [advance, glyph] = latin[ch];
    lines.push(...place(glyph, pen, y, scale));
    pen += (advance + 16) * scale;
  }
  return { lines, end: pen };
}

// A sound wave mark: bars of varying height about a centre line.
function waveBars(cv, cx, cy, unit, paint) {
  const heights = [0.35, 0.7, 1, 0.6, 0.85, 0.45];
  heights.forEach((h, i) => {
    const x = cx + (i - (heights.length - 1) / 2) * unit * 1.6;
    strokes(
      cv,
      [
        [
          [x, cy - h * unit * 2.4],
          [x, cy + h * unit * 2.4],
        ],
      ],
      unit * 0.9,
      paint,
    );
  });
}

// ---------------------------------------------------------------- the images
function updateBanner() {
  const cv = canvas(480, 237);
  roundRect(cv, 10, 46, 460, 186, 26, linear(0, 46, 480, 232, hex('#3f7cf4'), hex('#7a5af5')));
  // soft light circles
  circle(cv, 110, 120, 60, [1, 1, 1, 0.07]);
  circle(cv, 410, 180, 44, [1, 1, 1, 0.08]);
  // rocket on the right
  const body = [
    [392, 58],
    [418, 100],
    [418, 150],
    [366, 150],
    [366, 100],
  ];
  polygon(cv, body, hex('#ffffff'));
  polygon(
    cv,
    [
      [366, 122],
      [344, 158],
      [366, 150],
    ],
    hex('#ffd166'),
  );
  polygon(
    cv,
    [
      [418, 122],
      [440, 158],
      [418, 150],
    ],
    hex('#ffd166'),
  );
  circle(cv, 392, 106, 13, hex('#4f8ef7'));
  circle(cv, 392, 106, 7, hex('#bcd6ff'));
  polygon(
    cv,
    [
      [372, 152],
      [392, 196],
      [412, 152],
    ],
    hex('#ff8a5b'),
  );
  polygon(
    cv,
    [
      [382, 152],
      [392, 176],
      [402, 152],
    ],
    hex('#ffd166'),
  );
  // sparkles
  for (const [x, y, s] of [
    [330, 72, 6],
    [448, 80, 5],
  ]) {
    strokes(
      cv,
      [
        [
          [x - s, y],
          [x + s, y],
        ],
        [
          [x, y - s],
          [x, y + s],
        ],
      ],
      2.2,
      [1, 1, 1, 0.9],
    );
  }
  // 发现新版本
  let x = 40;
  for (const ch of '发现新版本') {
    strokes(cv, place(hanzi[ch], x, 70, 0.5), 6, hex('#ffffff'));
    x += 56;
  }
  return cv;
}

function ring(cv, cx, cy, r, width, paint) {
  const outer = r + width / 2;
  fill(cv, (x, y) => Math.abs(Math.hypot(x - cx, y - cy) - r) <= width / 2, [cx - outer, cy - outer, cx + outer, cy + outer], paint);
}

function makerLogo() {
  const cv = canvas(675, 200);
  const white = hex('#ffffff');
  ring(cv, 100, 100, 78, 12, white);
  waveBars(cv, 100, 100, 14, white);
  const { lines } = word('Velmora', 212, 50, 100);
  strokes(cv, lines, 13, white);
  return cv;
}

function supportAvatar() {
  const cv = canvas(44, 44);
  roundRect(cv, 0, 0, 44, 44, 10, linear(0, 0, 44, 44, hex('#ff7e5f'), hex('#feb47b')));
  strokes(
    cv,
    [
      [
        [11, 11],
        [22, 33],
        [33, 11],
      ],
    ],
    5,
    hex('#ffffff'),
  );
  return cv;
}

const out = (name) => fileURLToPath(new URL(`../public/${name}`, import.meta.url));
writeFileSync(out('newversion.png'), encodePng(updateBanner()));
writeFileSync(out('vlm4_logo.png'), encodePng(makerLogo()));
writeFileSync(out('vlm-Logo-44.png'), encodePng(supportAvatar()));
