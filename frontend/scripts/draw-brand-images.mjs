// Draws the product's two images into public/: the mark (512×497, the main page icon and default office logo)
// and the logo (1536×1024). A quill: a gold vane with cut barbs over a dark shaft that ends in a nib, anti-aliased
// from signed distances, on a transparent background. The PNGs are committed; run this only to redraw them.
// usage: node scripts/draw-brand-images.mjs [output folder]  (default: public/)
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { deflateSync } from 'node:zlib';
import { FRONTEND_ROOT } from './pages-out.mjs';

// ---- PNG writing ---------------------------------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

/** @param {Uint8Array} bytes */
export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = (CRC_TABLE[(c ^ b) & 0xff] ?? 0) ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** @param {string} type @param {Uint8Array} data */
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  out.set(data, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/**
 * An 8-bit RGBA PNG. Each row takes the filter (none, sub or up) with the smallest sum of bytes as signed values,
 * the usual heuristic, so the flat transparent areas compress to almost nothing.
 * @param {number} width @param {number} height @param {Uint8Array} rgba
 */
export function encodePng(width, height, rgba) {
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  const candidate = Buffer.alloc(stride);
  for (let y = 0; y < height; y += 1) {
    const row = rgba.subarray(y * stride, (y + 1) * stride);
    const above = y > 0 ? rgba.subarray((y - 1) * stride, y * stride) : null;
    let best = 0;
    let bestCost = Infinity;
    let bestBytes = Buffer.from(row);
    for (const filter of [0, 1, 2]) {
      let cost = 0;
      for (let i = 0; i < stride; i += 1) {
        const left = i >= 4 ? (row[i - 4] ?? 0) : 0;
        const up = above ? (above[i] ?? 0) : 0;
        const value = ((row[i] ?? 0) - (filter === 1 ? left : filter === 2 ? up : 0)) & 0xff;
        candidate[i] = value;
        cost += value < 128 ? value : 256 - value;
      }
      if (cost < bestCost) {
        bestCost = cost;
        best = filter;
        bestBytes = Buffer.from(candidate);
      }
    }
    raw[y * (stride + 1)] = best;
    bestBytes.copy(raw, y * (stride + 1) + 1);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits per channel, RGBA, deflate, adaptive filtering, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', new Uint8Array(0)),
  ]);
}

// ---- Drawing -------------------------------------------------------------------------------------------------

/** @typedef {(x: number, y: number) => number} Field  signed distance in mark units: negative inside */

/** @param {number} cx @param {number} cy @param {number} r @returns {Field} */
const disc = (cx, cy, r) => (x, y) => Math.hypot(x - cx, y - cy) - r;

/** A segment from a to b with a width tapering from ra to rb. @returns {Field} */
function stroke(/** @type {number} */ ax, /** @type {number} */ ay, /** @type {number} */ bx, /** @type {number} */ by, /** @type {number} */ ra, /** @type {number} */ rb) {
  const dx = bx - ax;
  const dy = by - ay;
  const length2 = dx * dx + dy * dy;
  return (x, y) => {
    const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / length2));
    return Math.hypot(x - (ax + t * dx), y - (ay + t * dy)) - (ra + (rb - ra) * t);
  };
}

/** @param {Field[]} fields @returns {Field} */
const union = (...fields) => (x, y) => Math.min(...fields.map((f) => f(x, y)));
/** @param {Field} a @param {Field} b @returns {Field} */
const intersect = (a, b) => (x, y) => Math.max(a(x, y), b(x, y));
/** @param {Field} a @param {Field} b @returns {Field} */
const subtract = (a, b) => (x, y) => Math.max(a(x, y), -b(x, y));

// The mark in a unit square (y down), laid along the diagonal from the nib (lower left) to the tip (upper right).
// The vane is the lens between two discs: half-length L and half-width W give the discs' radius and offset.
const AXIS = [Math.SQRT1_2, -Math.SQRT1_2];
const NORMAL = [Math.SQRT1_2, Math.SQRT1_2];
const CENTRE = [0.58, 0.42];
const L = 0.45;
const W = 0.17;
const R = (L * L / W + W) / 2;
/** A point `s` along the axis from the vane's centre and `off` across it. @param {number} s @param {number} off */
const at = (s, off) => [
  (CENTRE[0] ?? 0) + (AXIS[0] ?? 0) * s + (NORMAL[0] ?? 0) * off,
  (CENTRE[1] ?? 0) + (AXIS[1] ?? 0) * s + (NORMAL[1] ?? 0) * off,
];
/** @param {number[]} p @param {number} r */
const discAt = (p, r) => disc(p[0] ?? 0, p[1] ?? 0, r);
/** @param {number[]} a @param {number[]} b @param {number} ra @param {number} rb */
const strokeAt = (a, b, ra, rb) => stroke(a[0] ?? 0, a[1] ?? 0, b[0] ?? 0, b[1] ?? 0, ra, rb);

const vaneLens = intersect(discAt(at(0, R - W), R), discAt(at(0, W - R), R));
// Barbs: slits from the edge towards the shaft, leaning to the tip as a feather's barbs do.
const barbCuts = union(
  strokeAt(at(0.08, 0.22), at(0.17, 0.06), 0.011, 0.003),
  strokeAt(at(-0.14, -0.22), at(-0.05, -0.07), 0.011, 0.003),
  strokeAt(at(0.24, -0.18), at(0.31, -0.05), 0.009, 0.003),
);
const vane = subtract(vaneLens, barbCuts);
const shaft = strokeAt(at(-0.58, 0), at(0.4, 0), 0.016, 0.005);
const nib = strokeAt(at(-0.7, 0), at(-0.56, 0), 0.002, 0.022);

const GOLD_TOP = [0xe3, 0xbf, 0x6a];
const GOLD_BOTTOM = [0xb0, 0x82, 0x2c];
const INK = [0x6a, 0x4a, 0x1c];

/**
 * Paints the mark into `rgba` (width × height) inside the box (left, top, size): each layer's coverage comes from
 * its distance field, about one pixel wide at the edge, composited with "over".
 * @param {Uint8Array} rgba @param {number} width @param {number} height
 * @param {number} left @param {number} top @param {number} size
 */
function paintMark(rgba, width, height, left, top, size) {
  const pixel = 1 / size;
  const x0 = Math.max(0, Math.floor(left));
  const x1 = Math.min(width, Math.ceil(left + size));
  const y0 = Math.max(0, Math.floor(top));
  const y1 = Math.min(height, Math.ceil(top + size));
  for (let py = y0; py < y1; py += 1) {
    for (let px = x0; px < x1; px += 1) {
      const x = (px + 0.5 - left) / size;
      const y = (py + 0.5 - top) / size;
      /** @type {[number[], number][]} */
      const layers = [
        [mix(GOLD_TOP, GOLD_BOTTOM, y), coverage(vane(x, y), pixel)],
        [INK, coverage(shaft(x, y), pixel)],
        [INK, coverage(nib(x, y), pixel)],
      ];
      for (const [colour, alpha] of layers) if (alpha > 0) over(rgba, (py * width + px) * 4, colour, alpha);
    }
  }
}

/** @param {number} distance @param {number} pixel */
const coverage = (distance, pixel) => Math.max(0, Math.min(1, 0.5 - distance / pixel));

/** @param {number[]} a @param {number[]} b @param {number} t */
const mix = (a, b, t) => a.map((v, i) => v + ((b[i] ?? 0) - v) * Math.max(0, Math.min(1, t)));

/** Straight-alpha "over". @param {Uint8Array} rgba @param {number} at @param {number[]} colour @param {number} alpha */
function over(rgba, at, colour, alpha) {
  const below = (rgba[at + 3] ?? 0) / 255;
  const out = alpha + below * (1 - alpha);
  for (let c = 0; c < 3; c += 1) {
    const mixed = ((colour[c] ?? 0) * alpha + (rgba[at + c] ?? 0) * below * (1 - alpha)) / out;
    rgba[at + c] = Math.round(mixed);
  }
  rgba[at + 3] = Math.round(out * 255);
}

/** @param {number} width @param {number} height @param {number} scale share of the shorter side the mark takes */
export function drawMark(width, height, scale) {
  const rgba = new Uint8Array(width * height * 4);
  const size = Math.min(width, height) * scale;
  paintMark(rgba, width, height, (width - size) / 2, (height - size) / 2, size);
  return rgba;
}

export const IMAGES = [
  { name: 'quillmora-mark.png', width: 512, height: 497, scale: 0.92 },
  { name: 'quillmora-logo.png', width: 1536, height: 1024, scale: 0.8 },
];

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const folder = process.argv[2] ?? join(FRONTEND_ROOT, 'public');
  for (const { name, width, height, scale } of IMAGES) {
    const png = encodePng(width, height, drawMark(width, height, scale));
    writeFileSync(join(folder, name), png);
    console.log(`${name}: ${width}×${height}, ${png.length} bytes`);
  }
}
