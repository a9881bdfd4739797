// The main page in Chromium against a faulty or hostile service (the fakes' malformed mode): answers with members of
// the wrong type, chat events of the wrong shape, and a read redirected to another origin. The window never goes
// dark, every screen shows its failure text or the safe default, and no request follows the redirect.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { CaseDocument, ConversationDetail, ConversationSummary } from '../../shared/service-surface';
import { openMainPage } from './harness/flows';
import { openHomeScreen } from './harness/home-flows';
import { PILOT_CASE } from './harness/fake-service';
import type { Scenario } from './harness/index';
import { harnessForFile } from './harness/legal-checks';

const POLL = { timeout: 20_000 };
const suite = harnessForFile();

const SCREEN_FAILED = 'Não foi possível abrir esta tela.';

/** The shell is on screen and no screen or item of it has failed. */
async function stillWhole(page: Page): Promise<void> {
  expect(await page.locator('.qm-shell').count()).toBe(1);
  expect(await page.getByText(SCREEN_FAILED).count()).toBe(0);
  expect(await page.locator('[data-failed]').count()).toBe(0);
}

function conversation(id: string, title: string, updatedAt: string): ConversationSummary & ConversationDetail {
  return { id, title, caseId: PILOT_CASE, createdAt: updatedAt, updatedAt, messages: [] };
}

function document(id: string, filename: string): CaseDocument {
  return {
    id,
    filename,
    contentType: 'application/pdf',
    sizeBytes: 2048,
    indexStatus: 'indexed',
    failureCode: null,
    acquiredAt: null,
    createdAt: '2025-03-01T10:00:00Z',
  };
}

describe('answers with members of the wrong type', () => {
  it('keep the window and every screen on, with the safe default or the failure text', async () => {
    const scenario = await openMainPage(suite.harness, {
      arrange: () => {
        const { service } = suite.harness;
        for (const [id, title, at] of [
          ['conv-ok', 'Prazo de contestação', '2025-03-03T10:00:00Z'],
          ['conv-object', 'título objeto', '2025-03-02T10:00:00Z'],
          ['conv-list', 'título lista', '2025-03-01T10:00:00Z'],
        ] as const) {
          service.state.conversations.set(id, conversation(id, title, at));
        }
        service.state.documents = [document('doc-ok', 'Petição inicial.pdf'), document('doc-bad', 'Sem status.pdf')];
        service
          .malformed('listConversations', (list) =>
            list.map((c) => ({ ...c, title: c.id === 'conv-object' ? { texto: c.title } : c.id === 'conv-list' ? [c.title] : c.title })),
          )
          .malformed('readCurrentOrganization', (organization) => ({ ...organization, name: { nome: 'Escritório' } }))
          .malformed('readProfile', ({ profile }) => ({ profile: { ...profile, professionalName: { nome: 'Dra.' } } }))
          .malformed('readOfficeProfile', ({ profile }) => ({ profile: { ...profile, website: { url: 'https://x' } } }))
          .malformed('getConversation', ({ caseId }) => ({ caseId }))
          .malformed('listDocuments', ({ documents }) => ({
            documents: documents.map((d) => (d.id === 'doc-bad' ? { ...d, indexStatus: undefined } : d)),
          }));
      },
    });
    const { page } = scenario;
    await page.locator('.qm-shell').waitFor(POLL);
    // The conversations whose titles cannot be used are left out; the organization and the profile name take their
    // safe defaults; the office's website is not shown.
    await expect.poll(() => page.locator('.qm-nav-item.is-recent').allTextContents(), POLL).toEqual(['Prazo de contestação']);
    expect(await page.locator('.qm-topbar-place').textContent()).toBe('Quillmora/Início');
    expect(await page.locator('.qm-topbar-user').textContent()).toBe('Ana Beatriz Souza');
    expect(await page.locator('.qm-context-line').count()).toBe(0);
    await stillWhole(page);

    // A conversation whose messages come without their list: the load fails, the view stays.
    await page.locator('.qm-nav-item.is-recent').click();
    await page.locator('.qm-conversation[data-conversation="conv-ok"]').waitFor(POLL);
    await expect.poll(() => scenario.consoleErrors.some((line) => line.includes('loading thread failed')), POLL).toBe(true);
    await stillWhole(page);

    // A document without its status is left out of the list; the others are shown.
    await page.locator('.qm-nav-item[data-view="documents"]').click();
    await expect
      .poll(() => page.locator('.qm-docs-row[data-document] .qm-docs-filename').allTextContents(), POLL)
      .toEqual(['Petição inicial.pdf']);
    await stillWhole(page);
    expect(scenario.consoleMessages.some((line) => line.includes('an unusable entry was left out of the documents'))).toBe(true);
    await scenario.close();
  });
});

describe('chat events of the wrong shape', () => {
  // Text as shown: an answer that has just ended is left out of innerText until the next frame lays it out.
  const answerText = (scenario: Scenario) => scenario.page.locator('.qm-answer .qm-markdown').last().innerText();

  async function ask(scenario: Scenario, question: string): Promise<string> {
    const { page } = scenario;
    const asked = suite.harness.service.chat.receivedOf('chat:send').length;
    await page.getByLabel('Pergunta jurídica').fill(question);
    await page.keyboard.press('Enter');
    await suite.harness.service.chat.until(() => suite.harness.service.chat.receivedOf('chat:send').length > asked);
    await expect.poll(() => page.locator('.qm-conversation-header h1').textContent(), POLL).toBe(question);
    return (await page.locator('.qm-conversation').getAttribute('data-conversation')) ?? '';
  }

  it('are dropped: the answer goes on, and later conversations are not touched', async () => {
    const scenario = await openHomeScreen(suite.harness);
    const { page } = scenario;
    const { chat } = suite.harness.service;
    const id = await ask(scenario, 'Qual o prazo?');
    chat.streamTokens(id, ['Primeira parte.']);
    await expect.poll(() => answerText(scenario), POLL).toBe('Primeira parte.');

    // A sequence number as a text would have the page skip what follows; the rest would break the view.
    chat.emitMalformed('chat:token', { conversation_id: id, delta: ' Repetido.', seq: '5' });
    chat.emitMalformed('chat:citation', { conversation_id: id, citations: null });
    chat.emitMalformed('chat:citation', { conversation_id: id, citations: 'Art. 5' });
    chat.emitMalformed('chat:error', { conversation_id: id, code: 'x', message: { texto: 'falhou' } });
    chat.emitMalformed('chat:confirm_request', { conversation_id: id, confirmation_id: 'k0', summary: { to: ['a@x'] } });
    chat.emitMalformed('desktop:session_request', { request_id: { id: 'r0' }, windows: 'todas' });
    chat.streamTokens(id, [' Segunda parte.']);
    // Of a citation list, only the citations that can be used are shown.
    chat.emitMalformed('chat:citation', {
      conversation_id: id,
      citations: [{ label: { texto: 'CPC' }, sourceRef: 'cpc' }, { label: 'CPC art. 335', sourceRef: 'cpc#335' }],
    });
    chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => page.locator('.qm-answer').last().getAttribute('data-answer'), POLL).toBe('done');
    await expect.poll(() => answerText(scenario), POLL).toBe('Primeira parte. Segunda parte.');
    expect(await page.locator('.qm-citation').allTextContents()).toEqual(['CPC art. 335']);
    await stillWhole(page);
    for (const event of ['chat:token', 'chat:citation', 'chat:error', 'chat:confirm_request', 'desktop:session_request']) {
      expect(scenario.consoleMessages.some((line) => line.includes(`an unusable ${event} event was dropped`))).toBe(true);
    }

    // A confirmation whose summary has members of the wrong type is shown with its safe defaults.
    chat.emitMalformed('chat:confirm_request', {
      conversation_id: id,
      confirmation_id: 'k1',
      tool: 'enviar_email',
      summary: { to: 'ana@x', cc: { a: 1 }, subject: ['Assunto'], body_preview: 'Corpo do e-mail' },
    });
    await page.getByText('Corpo do e-mail').waitFor(POLL);
    await stillWhole(page);

    // A new conversation opens and streams as usual.
    await page.locator('.qm-new-conversation').click();
    const next = await ask(scenario, 'E o recurso?');
    expect(next).not.toBe(id);
    chat.streamTokens(next, ['Quinze dias.']);
    chat.emit('chat:done', { conversation_id: next, reason: 'complete' });
    await expect.poll(() => answerText(scenario), POLL).toBe('Quinze dias.');
    await stillWhole(page);
    await scenario.close();
  });
});

describe('a read redirected to another origin', () => {
  it('is a failure, and nothing is sent there', async () => {
    // The browser would reach that origin by itself (the routing of test addresses does not follow a redirect), so
    // the check is that the page never goes: what that origin would answer is the data layer's test.
    const foreign = 'http://elsewhere.quillmora.test';
    const sentThere: string[] = [];
    const scenario = await openMainPage(suite.harness, {
      arrange: (scenario) => {
        suite.harness.service.state.conversations.set('conv-own', conversation('conv-own', 'Conversa própria', '2025-03-03T10:00:00Z'));
        suite.harness.service.on('GET /conversations', { status: 302, redirectTo: `${foreign}/conversations` });
        scenario.page.on('request', (request) => {
          if (request.url().startsWith(foreign)) sentThere.push(request.url());
        });
      },
    });
    const { page } = scenario;
    await page.locator('.qm-shell').waitFor(POLL);
    await expect.poll(() => scenario.consoleErrors.some((line) => line.includes('loading conversations failed')), POLL).toBe(true);
    expect(sentThere).toEqual([]);
    expect(await page.locator('.qm-nav-item.is-recent').count()).toBe(0);
    await stillWhole(page);
    await scenario.close();
  });
});
