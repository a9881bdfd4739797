// The main page on the home screen, with the chat socket connected and the case open: where the conversation and
// composer scenarios start.
import type { Page } from 'playwright-core';
import { openMainPage, type MainPageOptions } from './flows';
import type { PagesHarness, Scenario } from './index';

const POLL = { timeout: 20_000 };

export async function openHomeScreen(harness: PagesHarness, options: MainPageOptions = {}): Promise<Scenario> {
  const scenario = await openMainPage(harness, { ...options, bridge: { open_external: { value: null }, ...options.bridge } });
  await scenario.page.locator('.qm-home .qm-composer').waitFor(POLL);
  await harness.service.chat.until(() => harness.service.chat.receivedOf('case:open').length > 0);
  return scenario;
}

/**
 * The home screen, asked `question`, its answer showing `words` so far (streamed by the service, numbered from 0): the
 * scenario, its page and the conversation's id.
 */
export async function answeringOnHome(
  harness: PagesHarness,
  question: string,
  words: readonly string[],
  options: MainPageOptions = {},
): Promise<{ scenario: Scenario; page: Page; id: string }> {
  const scenario = await openHomeScreen(harness, options);
  const { page } = scenario;
  const id = await askInComposer(harness, page, question);
  harness.service.chat.streamTokens(id, words);
  const shown = words.join('').trim();
  await page.waitForFunction(
    (wanted) => {
      const answers = document.querySelectorAll<HTMLElement>('.qm-answer[data-answer]');
      return answers[answers.length - 1]?.querySelector<HTMLElement>('.qm-markdown')?.innerText === wanted;
    },
    shown,
    POLL,
  );
  return { scenario, page, id };
}

/**
 * Sends a question from the composer shown with Enter; resolves, once the service has it, with the id of the
 * conversation then shown.
 */
export async function askInComposer(harness: PagesHarness, page: Page, text: string): Promise<string> {
  const { chat } = harness.service;
  const sent = chat.receivedOf('chat:send').length;
  await page.getByLabel('Pergunta jurídica').fill(text);
  await page.getByLabel('Pergunta jurídica').press('Enter');
  await chat.until(() => chat.receivedOf('chat:send').length > sent);
  await page.locator('.qm-conversation[data-conversation]').waitFor(POLL);
  return (await page.locator('.qm-conversation').getAttribute('data-conversation')) ?? '';
}

export interface FakeFile {
  name: string;
  size?: number;
  type?: string;
}

/** Drops files on the composer as a drag from the file manager would. */
export async function drop(page: Page, files: FakeFile[]): Promise<void> {
  await page.locator('.qm-composer').evaluate((composer, list) => {
    const transfer = new DataTransfer();
    for (const f of list) transfer.items.add(new File([new Uint8Array(f.size ?? 64)], f.name, { type: f.type ?? '' }));
    composer.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    composer.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, files);
}
