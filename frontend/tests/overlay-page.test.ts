import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import overlayHtml from '../overlay.html?raw';
import { FakeHost, SECRET } from './fake-host';

let host: FakeHost;

async function openOverlay(): Promise<void> {
  const page = new DOMParser().parseFromString(overlayHtml, 'text/html');
  // The page script is imported below instead, so it runs against the fake host.
  for (const script of page.querySelectorAll('script')) script.remove();
  document.body.innerHTML = page.body.innerHTML;
  vi.resetModules();
  await import('../overlay/main');
}

function press(selector: string, button = 0): PointerEvent {
  const target = document.querySelector(selector);
  if (!target) throw new Error(`overlay.html has no ${selector}`);
  const event = new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button });
  target.dispatchEvent(event);
  return event;
}

beforeEach(async () => {
  host = new FakeHost('gate-overlay').install();
  await openOverlay();
});

afterEach(() => {
  FakeHost.uninstall();
  document.body.innerHTML = '';
});

describe('overlay page', () => {
  it.each([
    ['the bar', '#drag-bar', 0, true],
    ['the bar with the secondary button', '#drag-bar', 2, false],
    ['the explanation', '.overlay-text', 0, false],
    ['the close button', '#close', 0, false],
  ])('a press on %s drags the window: %s', async (_, selector, button, drags) => {
    const event = press(selector, button);
    await vi.waitFor(() => expect(host.calls).toHaveLength(drags ? 1 : 0));
    expect(event.defaultPrevented).toBe(drags);
    if (drags) expect(host.calls[0]).toEqual({ secret: SECRET, cmd: 'plugin:window|start_dragging', payload: { label: 'gate-overlay' } });
  });

  it('"Fechar" closes its own window', async () => {
    document.querySelector<HTMLButtonElement>('#close')?.click();
    await vi.waitFor(() =>
      expect(host.calls).toEqual([{ secret: SECRET, cmd: 'plugin:window|close', payload: { label: 'gate-overlay' } }]),
    );
  });

  it('ignores a refused drag or close', async () => {
    host.on('plugin:window|start_dragging', { ok: false, error: 'Command plugin:window|start_dragging not allowed by ACL' });
    host.on('plugin:window|close', { ok: false, error: 'Command plugin:window|close not allowed by ACL' });
    press('#drag-bar');
    document.querySelector<HTMLButtonElement>('#close')?.click();
    // An unhandled rejection would fail the run; the page must swallow both.
    await vi.waitFor(() => expect(host.calls).toHaveLength(2));
  });
});
