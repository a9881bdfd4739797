// What the legal work screens' scenarios share: one harness per file, and opening a view of the main page from the
// sidebar.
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

export async function openView(page: Page, view: string): Promise<void> {
  await page.locator('.qm-shell').waitFor({ timeout: 20_000 });
  await page.locator(`.qm-nav-item[data-view="${view}"]`).click();
  await page.locator(`.qm-page[data-view="${view}"]`).waitFor({ timeout: 20_000 });
}
