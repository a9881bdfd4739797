// The overlay card in Chromium: only its bar drags the window, "Fechar" closes it, and a refusal of either is
// swallowed.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { PagesHarness } from './harness';

let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});

afterAll(async () => {
  await harness?.stop();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 150));

describe('overlay page', () => {
  it.each([
    ['granted', { value: null }],
    ['refused', { error: 'Command plugin:window|start_dragging not allowed by ACL' }],
  ])('drags only from the bar and closes its own window (shell commands %s)', async (_, reply) => {
    const s = await harness.scenario({
      label: 'gate-overlay',
      bridge: { 'plugin:window|start_dragging': reply, 'plugin:window|close': reply },
      viewport: { width: 380, height: 200 },
    });
    const { page, bridge } = s;
    await s.goto('overlay.html');
    expect(await page.title()).toBe('Quillmora — overlay do gate');
    expect(await page.locator('#drag-bar').innerText()).toBe('Quillmora — overlay do gate');
    const drags = () => bridge.callsOf('plugin:window|start_dragging');

    for (const selector of ['.overlay-text', '#close']) {
      await page.locator(selector).hover();
      await page.mouse.down();
      await page.mouse.up();
    }
    await settle();
    expect(drags()).toEqual([]);
    expect(bridge.callsOf('plugin:window|close')).toHaveLength(1);

    // Pressed and swept across, as a drag starts: the window moves and the bar's text is not selected.
    const bar = await page.locator('#drag-bar').boundingBox();
    if (!bar) throw new Error('the bar is not laid out');
    await page.mouse.move(bar.x + 4, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.move(bar.x + bar.width - 4, bar.y + bar.height / 2, { steps: 5 });
    await page.mouse.up();
    await expect.poll(() => drags().map((call) => call.payload)).toEqual([{ label: 'gate-overlay' }]);
    expect(await page.evaluate(() => getSelection()?.toString() ?? '')).toBe('');
    expect(bridge.callsOf('plugin:window|close').map((call) => call.payload)).toEqual([{ label: 'gate-overlay' }]);
    expect(s.consoleErrors).toEqual([]);
    await s.close();
  });
});
