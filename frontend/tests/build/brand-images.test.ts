// @vitest-environment node
// The committed images must be what the pages and the icon rules expect: valid RGBA PNGs of the fixed sizes,
// small, with a drawn mark on a transparent background.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { crc32 } from '../../scripts/draw-brand-images.mjs';
import { FRONTEND_ROOT } from '../../scripts/pages-out.mjs';

interface Png {
  width: number;
  height: number;
  bitDepth: number;
  colourType: number;
  rgba: Uint8Array;
}

function decode(file: Buffer): Png {
  expect(file.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  const idat: Buffer[] = [];
  let header: Buffer | undefined;
  for (let at = 8; at < file.length; ) {
    const length = file.readUInt32BE(at);
    const type = file.toString('latin1', at + 4, at + 8);
    const data = file.subarray(at + 8, at + 8 + length);
    expect(file.readUInt32BE(at + 8 + length), `CRC of ${type}`).toBe(crc32(file.subarray(at + 4, at + 8 + length)));
    if (type === 'IHDR') header = data;
    if (type === 'IDAT') idat.push(data);
    at += 12 + length;
  }
  if (!header) throw new Error('no IHDR');
  const width = header.readUInt32BE(0);
  const height = header.readUInt32BE(4);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  expect(raw.length).toBe((stride + 1) * height);
  const rgba = new Uint8Array(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i += 1) {
      const x = raw[y * (stride + 1) + 1 + i] ?? 0;
      const a = i >= 4 ? (rgba[y * stride + i - 4] ?? 0) : 0;
      const b = y > 0 ? (rgba[(y - 1) * stride + i] ?? 0) : 0;
      const c = i >= 4 && y > 0 ? (rgba[(y - 1) * stride + i - 4] ?? 0) : 0;
      const p = a + b - c;
      const paeth =
        Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter ?? -1];
      if (predictor === undefined) throw new Error(`row ${y} has filter ${filter}`);
      rgba[y * stride + i] = (x + predictor) & 0xff;
    }
  }
  return { width, height, bitDepth: header[8] ?? 0, colourType: header[9] ?? 0, rgba };
}

describe.each([
  ['quillmora-mark.png', 512, 497],
  ['quillmora-logo.png', 1536, 1024],
])('%s', (name, width, height) => {
  const file = readFileSync(join(FRONTEND_ROOT, 'public', name));

  it(`is an 8-bit RGBA PNG of ${width}×${height} under 60 KB`, () => {
    const png = decode(file);
    expect([png.width, png.height, png.bitDepth, png.colourType]).toEqual([width, height, 8, 6]);
    expect(file.length).toBeLessThan(60 * 1024);
  });

  it('has a transparent background and an opaque mark in the middle', () => {
    const png = decode(file);
    const alpha = (x: number, y: number) => png.rgba[(y * png.width + x) * 4 + 3];
    const corners = [alpha(0, 0), alpha(width - 1, 0), alpha(0, height - 1), alpha(width - 1, height - 1)];
    expect(corners).toEqual([0, 0, 0, 0]);
    expect(alpha(width >> 1, height >> 1)).toBe(255);
  });
});
