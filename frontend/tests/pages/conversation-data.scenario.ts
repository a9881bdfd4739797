// The conversation side in Chromium against a service that sends what it may as loosely as it may: conversations
// without a title, a stored conversation with number ids, citations without a source, a message of an author the
// page does not know and one that cannot be read at all, and errors that say nothing.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { PILOT_CASE } from './harness/fake-service';
import { askInComposer, openHomeScreen } from './harness/home-flows';
import { harnessForFile, openView } from './harness/legal-checks';

const POLL = { timeout: 20_000 };
const suite = harnessForFile();

const service = () => suite.harness.service;
const chat = () => suite.harness.service.chat;
const lastAnswer = (page: Page) => page.locator('.qm-answer').last();

const UNTITLED = 'Conversa sem título';
const GROUNDED = 'A resposta é fundamentada em fontes citadas — revise antes de usar.';

const ask = (page: Page, text: string): Promise<string> => askInComposer(suite.harness, page, text);

/** What the conversation's column shows, in order: each item's kind and its text. */
const column = (page: Page) =>
  page.locator('.qm-conversation-column').first().evaluate((element) =>
    [...element.children].map((child) => {
      const kind = child.classList.contains('qm-question')
        ? 'question'
        : child.classList.contains('qm-answer')
          ? child.classList.contains('is-other')
            ? 'other'
            : 'answer'
          : child.hasAttribute('data-failed')
            ? 'failed'
            : child.className;
      const text = child.querySelector('.qm-markdown, p')?.textContent ?? child.textContent ?? '';
      return [kind, text.trim()];
    }),
  );

describe('conversations sent loosely', () => {
  it('lists conversations without a title under one of their own, and shows what it can of a stored one', async () => {
    const ids = { older: '', newer: '' };
    const scenario = await openHomeScreen(suite.harness, {
      arrange: () => {
        const { state } = service();
        ids.older = state.startConversation(PILOT_CASE, 'Qual o prazo da apelação?').id;
        state.addMessage(ids.older, 'AI', 'São 15 dias úteis.');
        ids.newer = state.startConversation(PILOT_CASE, 'Outra pergunta').id;
        const older = state.conversations.get(ids.older);
        if (older) older.updatedAt = '2025-03-01T10:00:00Z';
        service()
          // One title is null, the other left out; the case, which the page never reads, is a number or left out.
          .malformed('listConversations', (list) =>
            list.map(({ title: _title, caseId: _case, ...c }) => (c.id === ids.older ? { ...c, title: null, caseId: 3 } : c)),
          )
          .malformed('getConversation', ({ messages }) => {
            const [question, answer] = messages;
            return {
              caseId: 3,
              messages: [
                question,
                { ...answer, id: 'm-objeto', content: { texto: 'não é texto' } },
                {
                  ...answer,
                  id: 41,
                  citations: [{ label: 'Súmula 7 do STJ', sourceRef: null }, { label: 'Parecer interno' }],
                },
                { ...answer, id: 'm-sistema', role: 'SYSTEM', content: 'Conversa retomada pelo escritório.' },
              ],
            };
          });
      },
    });
    const { page } = scenario;
    await expect.poll(() => page.locator('.qm-nav-item.is-recent').allTextContents(), POLL).toEqual([UNTITLED, UNTITLED]);
    await openView(page, 'conversations');
    await expect.poll(() => page.locator('.qm-conversation-row-title').allTextContents(), POLL).toEqual([UNTITLED, UNTITLED]);

    await page.locator('.qm-conversation-rows button').nth(1).click();
    await page.locator(`.qm-conversation[data-conversation="${ids.older}"]`).waitFor(POLL);
    expect(await page.locator('.qm-conversation-header h1').textContent()).toBe(UNTITLED);
    // The message that could not be read is said to be missing where it was; the rest is shown as sent.
    await expect.poll(() => column(page), POLL).toEqual([
      ['question', 'Qual o prazo da apelação?'],
      ['failed', 'Não foi possível mostrar esta mensagem.'],
      ['answer', 'São 15 dias úteis.'],
      ['other', 'Conversa retomada pelo escritório.'],
    ]);
    // Sources without an address are plain text, as a document's are.
    expect(await page.locator('.qm-citation').allTextContents()).toEqual(['Súmula 7 do STJ', 'Parecer interno']);
    expect(await page.locator('.qm-citation.is-link').count()).toBe(0);
    expect(await page.locator('.qm-answer.is-other .qm-answer-heading').count()).toBe(0);
    expect(await page.getByText('Não foi possível carregar as mensagens desta conversa agora.').count()).toBe(0);
    await scenario.close();
  });
});

describe('titles that show nothing', () => {
  it('names a conversation whose title is only direction controls as one without a title, everywhere', async () => {
    const scenario = await openHomeScreen(suite.harness, {
      arrange: () => {
        const { state } = service();
        for (const [index, title] of ['\u202E', '\u200E'].entries()) {
          const stored = state.conversations.get(state.startConversation(PILOT_CASE, `Pergunta ${index}`).id);
          if (stored) stored.title = title;
        }
        // A new conversation the service names by controls alone.
        chat().sendReply = (payload) => {
          const started = state.startConversation(PILOT_CASE, payload.content);
          const stored = state.conversations.get(started.id);
          if (stored) stored.title = '\u202E\u202C';
          return { conversation_id: started.id, title: '\u202E\u202C' };
        };
      },
    });
    const { page } = scenario;
    const recent = () => page.locator('.qm-nav-item.is-recent').allTextContents();
    await expect.poll(recent, POLL).toEqual([UNTITLED, UNTITLED]);
    await ask(page, 'Qual o prazo da réplica?');
    expect(await page.locator('.qm-conversation-header h1').textContent()).toBe(UNTITLED);
    await expect.poll(recent, POLL).toEqual([UNTITLED, UNTITLED, UNTITLED]);
    expect(await page.locator('.qm-nav-item.is-recent').first().getAttribute('title')).toBe(UNTITLED);
    await openView(page, 'conversations');
    await expect.poll(() => page.locator('.qm-conversation-row-title').allTextContents(), POLL).toEqual([UNTITLED, UNTITLED, UNTITLED]);
    // A stored one, opened: its header too.
    await page.locator('.qm-conversation-rows button').nth(2).click();
    await expect.poll(() => column(page), POLL).toEqual([['question', expect.stringMatching(/^Pergunta [01]$/)]]);
    expect(await page.locator('.qm-conversation-header h1').textContent()).toBe(UNTITLED);
    await scenario.close();
  });
});

describe('ids the page cannot hold exactly', () => {
  it('never opens one conversation for another, nor sends a follow-up into another', async () => {
    // 2^53 + 1 and 2^53: written as JSON numbers, both reach the page as the same number.
    const ids = new Map<string, string>([
      ['Primeira', '9007199254740993'],
      ['Segunda', '9007199254740992'],
      ['Terceira', ''],
    ]);
    const scenario = await openHomeScreen(suite.harness, {
      arrange: () => {
        const { state } = service();
        for (const title of ids.keys()) {
          const started = state.startConversation(PILOT_CASE, `Pergunta da ${title}`);
          const stored = state.conversations.get(started.id);
          const id = ids.get(title) || started.id;
          ids.set(title, id);
          if (!stored) continue;
          state.conversations.delete(started.id);
          state.conversations.set(id, { ...stored, id, title });
          state.addMessage(id, 'AI', `Resposta da ${title}`);
        }
        service().answer('listConversations', () => ({
          status: 200,
          text: JSON.stringify(state.conversationSummaries()).replace(/"(900719925474099[23])"/g, '$1'),
        }));
      },
    });
    const { page } = scenario;
    await openView(page, 'conversations');
    await expect.poll(() => page.locator('.qm-conversation-row-title').allTextContents(), POLL).toContain('Terceira');
    const titles = await page.locator('.qm-conversation-row-title').allTextContents();
    for (const title of titles) {
      await openView(page, 'conversations');
      await page.locator('.qm-conversation-rows button', { hasText: title }).click();
      await expect.poll(() => column(page), POLL).toEqual([
        ['question', `Pergunta da ${title}`],
        ['answer', `Resposta da ${title}`],
      ]);
      const followUp = `E quanto à ${title}?`;
      await page.getByLabel('Pergunta jurídica').fill(followUp);
      await page.getByLabel('Pergunta jurídica').press('Enter');
      await chat().until(() => chat().receivedOf('chat:send').some((sent) => sent.content === followUp));
      const sent = chat().receivedOf('chat:send').find((payload) => payload.content === followUp);
      expect(String(sent?.conversation_id)).toBe(ids.get(title));
    }
    // The two the page cannot tell apart are left out of the list, each alone; the rest is listed as sent.
    expect(titles).toEqual(['Terceira']);
    const leftOut = scenario.consoleMessages.filter((line) => line.includes('an unusable entry was left out of the conversations'));
    expect(leftOut).toHaveLength(2);
    await scenario.close();
  });
});

describe('errors that say nothing', () => {
  it('end their answer in words of the page, and free the composer', async () => {
    const scenario = await openHomeScreen(suite.harness);
    const { page } = scenario;
    const id = await ask(page, 'Qual o prazo para contestar?');
    chat().streamTokens(id, ['São 15 dias']);
    await expect.poll(() => lastAnswer(page).locator('.qm-markdown').innerText(), POLL).toBe('São 15 dias');
    for (const [index, worded] of [{}, { message: '' }, { message: null }].entries()) {
      if (index > 0) await ask(page, `E agora? (${index})`);
      chat().emit('chat:error', { conversation_id: id, code: 'internal', ...worded });
      await expect.poll(() => lastAnswer(page).getAttribute('data-answer'), POLL).toBe('error');
      expect(await lastAnswer(page).getByRole('alert').textContent()).toBe(' Não foi possível concluir a resposta.');
      expect(await page.getByRole('button', { name: 'Cancelar resposta' }).count()).toBe(0);
      expect(await page.locator('.qm-composer-help').textContent()).toBe(GROUNDED);
    }
    // One that names no conversation is said over the composer.
    chat().emit('chat:error', { code: 'internal' });
    await expect
      .poll(() => page.locator('.qm-conversation-footer').getByRole('alert').textContent(), POLL)
      .toContain('Não foi possível concluir a resposta.');
    await scenario.close();
  });
});
