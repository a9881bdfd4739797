// What the legal work screens' scenarios share: one harness per file, the accessibility check (axe-core in the page, "serious" and
// "critical" findings fail) and opening a view of the main page from the sidebar.
import axe from 'axe-core';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, inject } from 'vitest';
import { PagesHarness } from './index';

/** One harness for the file: started before its first test, stopped after its last. */
export function harnessForFile(): { readonly harness: PagesHarness } {
  const holder = { harness: undefined as unknown as PagesHarness };
  beforeAll(async () => {
    holder.harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
  });
  afterAll(async () => {
    await holder.harness.stop();
  });
  return holder;
}

/**
 * The serious and critical axe-core findings inside `selector` (a screen's own part of the page, by default the
 * whole document), as "rule: target" lines; empty when clean.
 */
export async function accessibilityFindings(page: Page, selector = 'html'): Promise<string[]> {
  await page.addScriptTag({ content: axe.source });
  return page.evaluate(async (context) => {
    const results = await (window as unknown as { axe: typeof axe }).axe.run(context, {
      resultTypes: ['violations'],
    });
    return results.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((node) => `${v.id}: ${node.target.join(' ')}`));
  }, selector);
}

export async function openView(page: Page, view: string): Promise<void> {
  await page.locator('.qm-shell').waitFor({ timeout: 20_000 });
  await page.locator(`.qm-nav-item[data-view="${view}"]`).click();
  await page.locator(`.qm-page[data-view="${view}"]`).waitFor({ timeout: 20_000 });
}
