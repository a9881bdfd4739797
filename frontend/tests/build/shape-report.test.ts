// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TARGET_SHAPE, matchesTarget, shapeOf } from '../../scripts/report-shape.mjs';

const target = [
  ...['index', 'login', 'onboarding', 'gate', 'overlay'].map((p) => `${p}.html`),
  ...Array.from({ length: 13 }, (_, i) => `assets/s${i}.js`),
  'assets/pdf.worker.min-x.mjs',
  ...['access', 'gate', 'overlay', 'index'].map((c) => `assets/${c}.css`),
  ...Array.from({ length: 7 }, (_, i) => `assets/inter-${i}-wght-normal.woff2`),
  'quillmora-mark.png',
  'quillmora-logo.PNG',
];

describe('shapeOf', () => {
  it('counts the target asset set as the target shape', () => {
    expect(shapeOf(target)).toEqual(TARGET_SHAPE);
    expect(matchesTarget(shapeOf(target))).toBe(true);
  });

  it.each([
    ['a missing script', target.filter((f) => f !== 'assets/s0.js')],
    ['an extra file of no known kind', [...target, 'assets/data.bin']],
    ['an extra page', [...target, 'relay.html']],
  ])('reports %s as a different shape', (_, files) => {
    expect(matchesTarget(shapeOf(files))).toBe(false);
  });
});
