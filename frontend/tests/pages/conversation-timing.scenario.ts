// The conversation side in Chromium against a slow or refusing service: a stored conversation that loads while a
// follow-up is asked (and comes with that follow-up and its answer), the conversation list answering after the first
// question, a confirmation answer the service
// refuses, failures met inside a conversation, a question waiting for its acknowledgement, and an attachment added
// meanwhile.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { OperationName } from '../../shared/service-surface';
import { PILOT_CASE, type OperationRequest } from './harness/fake-service';
import type { OperationHandler } from './harness/fake-service-state';
import type { MainPageOptions } from './harness/flows';
import { drop, openHomeScreen } from './harness/home-flows';
import type { Scenario } from './harness/index';
import { gate, heldOnce, openAndHandled, type Gate } from './harness/late-answers';
import { harnessForFile } from './harness/legal-checks';

const POLL = { timeout: 20_000 };
const suite = harnessForFile();

const home = (options: MainPageOptions = {}): Promise<Scenario> => openHomeScreen(suite.harness, options);
const chat = () => suite.harness.service.chat;
const composerText = (page: Page) => page.getByLabel('Pergunta jurídica');
const questions = (page: Page) => page.locator('.qm-question p').allTextContents();
const lastAnswer = (page: Page) => page.locator('.qm-answer .qm-markdown').last().innerText();

/** Types a question into the composer shown and sends it with Enter. */
async function ask(page: Page, text: string): Promise<void> {
  await composerText(page).fill(text);
  await composerText(page).press('Enter');
}

/** A conversation the service already keeps, with one question and its answer. */
function storedConversation(question: string, answer: string, attachments: { documentId: string; filename: string }[] = []) {
  const stored = suite.harness.service.state.startConversation(PILOT_CASE, question);
  const messages = suite.harness.service.state.conversations.get(stored.id)?.messages ?? [];
  if (messages[0]) messages[0].attachments = attachments.map((a) => ({ ...a, kind: 'document' as const }));
  suite.harness.service.state.addMessage(stored.id, 'AI', answer);
  return stored;
}

/** Holds the service's next answer to `read` until the gate given back is opened. */
function holdNext<K extends OperationName>(read: K): () => Gate {
  const handler = suite.harness.service.state.handlers[read] as OperationHandler<K>;
  const held = heldOnce((request: OperationRequest<K>) => handler(request));
  suite.harness.service.answer(read, held.route);
  return held.hold;
}

describe('answers that come late', () => {
  // The stored messages answer late: with what the service held when asked, or with what it holds once it answers,
  // the follow-up asked meanwhile and its answer among them. Either way each shows once, after the stored ones, also
  // when it is asked in the very words of the last stored question.
  it.each([
    ['when asked', false, 'E para o recurso especial?'],
    ['once it answers', true, 'E para o recurso especial?'],
    ['when asked, asked in the words of its last question', false, 'Qual o prazo da apelação?'],
  ] as const)('keeps a follow-up asked while the stored messages load, and its answer, with what the service held %s', async (_, later, asked) => {
    const loading = gate();
    const stored = { id: '' };
    const scenario = await home({
      arrange: () => {
        stored.id = storedConversation('Qual o prazo da apelação?', 'São 15 dias úteis.').id;
        const read = suite.harness.service.state.handlers.getConversation;
        suite.harness.service.answer('getConversation', async (request) => {
          if (later) await loading.passed;
          const body = structuredClone(await read(request));
          await loading.passed;
          return body;
        });
      },
    });
    const { page } = scenario;
    await page.locator('.qm-nav-item.is-recent').click();
    await page.getByText('Carregando mensagens…').waitFor(POLL);
    await ask(page, asked);
    await chat().until(() => chat().receivedOf('chat:send').length === 1);
    chat().streamTokens(stored.id, ['Também ', 'são ']);
    await expect.poll(() => lastAnswer(page), POLL).toBe('Também são');
    if (later) {
      chat().streamTokens(stored.id, ['15 dias úteis.']);
      chat().emit('chat:done', { conversation_id: stored.id, reason: 'complete' });
      await expect.poll(() => page.locator('.qm-answer').last().getAttribute('data-answer'), POLL).toBe('done');
      suite.harness.service.state.addMessage(stored.id, 'AI', 'Também são 15 dias úteis.');
    }

    await openAndHandled(page, loading, `/conversations/${stored.id}`);
    if (!later) chat().streamTokens(stored.id, ['15 dias úteis.']);
    await expect.poll(() => lastAnswer(page), POLL).toBe('Também são 15 dias úteis.');
    expect(await questions(page)).toEqual(['Qual o prazo da apelação?', asked]);
    expect(await page.locator('.qm-answer .qm-markdown').allInnerTexts()).toEqual([
      'São 15 dias úteis.',
      'Também são 15 dias úteis.',
    ]);
    expect(await page.getByText('Carregando mensagens…').count()).toBe(0);
    await scenario.close();
  });

  it('keeps the first conversation when the conversation list answers after it', async () => {
    let listing: Gate | undefined;
    const scenario = await home({ arrange: () => void (listing = holdNext('listConversations')()) });
    const { page } = scenario;
    await ask(page, 'Qual o prazo para contestar?');
    await page.locator('.qm-conversation[data-conversation]').waitFor(POLL);
    const id = (await page.locator('.qm-conversation').getAttribute('data-conversation')) ?? '';
    chat().streamTokens(id, ['São 15 dias úteis.']);
    await expect.poll(() => lastAnswer(page), POLL).toBe('São 15 dias úteis.');

    await openAndHandled(page, listing as Gate, '/conversations');
    expect(await page.getByText('Conversa não encontrada.').count()).toBe(0);
    expect(await page.locator('.qm-conversation').getAttribute('data-conversation')).toBe(id);
    expect(await lastAnswer(page)).toBe('São 15 dias úteis.');
    expect(await page.locator('.qm-nav-item.is-recent').allTextContents()).toEqual(['Qual o prazo para contestar?']);
    await scenario.close();
  });
});

describe('refusals', () => {
  it('puts a confirmation the service refused back to pending, says why on the card, and frees the conversation', async () => {
    const scenario = await home();
    const { page } = scenario;
    await ask(page, 'Avise o cliente do prazo');
    await page.locator('.qm-conversation[data-conversation]').waitFor(POLL);
    const id = (await page.locator('.qm-conversation').getAttribute('data-conversation')) ?? '';
    chat().emit('chat:confirm_request', {
      conversation_id: id,
      confirmation_id: 'c-mail',
      tool: 'enviar_email',
      summary: { to: ['cliente@exemplo.com.br'], subject: 'Prazo' },
    });
    const card = page.locator('article[data-confirmation]');
    await card.locator('.qm-confirmation').waitFor(POLL);
    const held = chat().holdAcks('chat:confirm_response');
    chat().confirmReply = { error: { message: 'A confirmação não foi encontrada no serviço.' } };
    await page.getByRole('button', { name: 'Aprovar envio' }).click();
    // On its way, the answer is not shown as done…
    await expect.poll(() => card.getAttribute('data-confirmation'), POLL).toBe('answering');
    expect(await card.locator('.qm-confirmation-outcome').textContent()).toBe('Enviando a sua resposta…');
    await chat().until(() => chat().receivedOf('chat:confirm_response').length === 1);
    held.release();
    // …and once refused the card asks again, saying why; nothing spins and the composer is free.
    await expect.poll(() => card.getAttribute('data-confirmation'), POLL).toBe('pending');
    expect(await card.getByRole('alert').textContent()).toBe('A confirmação não foi encontrada no serviço.');
    expect(await page.locator('.qm-answer[data-answer="streaming"]').count()).toBe(0);
    expect(await page.locator('.qm-composer-help').textContent()).toBe(
      'A resposta é fundamentada em fontes citadas — revise antes de usar.',
    );

    chat().confirmReply = {};
    await page.getByRole('button', { name: 'Aprovar envio' }).click();
    await expect.poll(() => card.locator('.qm-confirmation-outcome').textContent(), POLL).toBe(
      'Envio aprovado — a mensagem está saindo.',
    );
    expect(await card.getByRole('alert').count()).toBe(0);
    expect(chat().receivedOf('chat:confirm_response')).toHaveLength(2);
    await scenario.close();
  });

  it('shows failures met in a conversation there, and leaves them behind with it', async () => {
    const stored = { id: '' };
    const scenario = await home({
      arrange: () =>
        void (stored.id = storedConversation('Veja o laudo', 'Li o laudo.', [{ documentId: 'doc-apagado', filename: 'laudo.pdf' }]).id),
    });
    const { page } = scenario;
    await page.locator('.qm-nav-item.is-recent').click();
    await page.getByRole('button', { name: 'Abrir anexo laudo.pdf' }).click();
    const line = page.locator('.qm-conversation').getByRole('alert');
    await expect.poll(() => line.textContent(), POLL).toBe('Não foi possível abrir o anexo agora.');
    chat().emit('chat:error', { code: 'rate_limited', message: 'Limite de perguntas atingido. Tente em alguns minutos.' });
    await expect.poll(() => line.textContent(), POLL).toBe('Limite de perguntas atingido. Tente em alguns minutos.');

    await page.locator('.qm-nav-item[data-view="home"]').click();
    await page.locator('.qm-home .qm-composer').waitFor(POLL);
    expect(await page.locator('.qm-home').getByRole('alert').count()).toBe(0);
    await scenario.close();
  });
});

describe('a question on its way', () => {
  it('shows the question until the service answers, and a refused one comes back beside what was typed meanwhile', async () => {
    const scenario = await home();
    const { page } = scenario;
    const held = chat().holdAcks('chat:send');
    chat().sendReply = { error: { message: 'O caso está arquivado.' } };
    await ask(page, 'Qual o prazo para contestar?');
    const sending = page.locator('.qm-composer-sending');
    await expect.poll(() => sending.textContent(), POLL).toBe('Enviando a pergunta…Qual o prazo para contestar?');
    expect(await page.getByRole('button', { name: 'Enviar pergunta' }).isDisabled()).toBe(true);
    await composerText(page).fill('E o da réplica?');
    expect(await page.getByRole('button', { name: 'Enviar pergunta' }).isDisabled()).toBe(true);

    await chat().until(() => chat().receivedOf('chat:send').length === 1);
    held.release();
    await expect.poll(() => page.locator('.qm-home').getByRole('alert').textContent(), POLL).toBe('O caso está arquivado.');
    expect(await sending.count()).toBe(0);
    expect(await composerText(page).inputValue()).toBe('Qual o prazo para contestar?\n\nE o da réplica?');
    expect(chat().receivedOf('chat:send')).toHaveLength(1);
    await scenario.close();
  });

  it('keeps an attachment added while the question was on its way', async () => {
    const scenario = await home();
    const { page } = scenario;
    await drop(page, [{ name: 'foto.png', type: 'image/png' }]);
    await expect.poll(() => page.locator('.qm-chip[data-attachment="foto.png"] .qm-chip-status').textContent(), POLL).toBe(
      'No caso',
    );
    const held = chat().holdAcks('chat:send');
    await ask(page, 'O que mostra a foto?');
    await page.locator('.qm-composer-sending').waitFor(POLL);
    await drop(page, [{ name: 'laudo.pdf', type: 'application/pdf' }]);
    await page.locator('.qm-chip[data-attachment="laudo.pdf"]').waitFor(POLL);
    await chat().until(() => chat().receivedOf('chat:send').length === 1);
    held.release();

    await page.locator('.qm-conversation[data-conversation]').waitFor(POLL);
    expect(await page.locator('.qm-question .qm-file-chip').allTextContents()).toEqual(['foto.png']);
    expect(await page.locator('.qm-chip').evaluateAll((chips) => chips.map((c) => c.getAttribute('data-attachment')))).toEqual([
      'laudo.pdf',
    ]);
    expect(chat().receivedOf('chat:send')[0]?.document_ids).toHaveLength(1);
    await scenario.close();
  });
});
