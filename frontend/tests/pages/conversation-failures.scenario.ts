// The conversation side in Chromium against a failing service: reads that fail with an error page, answers whose
// stream breaks off (and that the service finishes after all, stores late, or finishes after the lawyer asked again)
// or that it numbers in its own way, a session that expires while the lawyer is typing, and titles and names carrying
// right-to-left overrides.
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { PILOT_CASE, type OperationRequest } from './harness/fake-service';
import { MAIN_USER, type MainPageOptions } from './harness/flows';
import { answeringOnHome, askInComposer, openHomeScreen } from './harness/home-flows';
import { DIRECTION_CONTROL, drawnText } from './harness/drawn-order';
import type { Scenario } from './harness/index';
import { heldOnce, openAndHandled } from './harness/late-answers';
import { harnessForFile, openView } from './harness/legal-checks';

const POLL = { timeout: 20_000 };
const suite = harnessForFile();

const home = (options: MainPageOptions = {}): Promise<Scenario> => openHomeScreen(suite.harness, options);
const service = () => suite.harness.service;
const chat = () => suite.harness.service.chat;
const composerText = (page: Page) => page.getByLabel('Pergunta jurídica');
const questions = (page: Page) => page.locator('.qm-question p').allTextContents();
// Answers only: a confirmation card is drawn as one of Quilla's messages too.
const lastAnswer = (page: Page) => page.locator('.qm-answer[data-answer]').last();
// Text as shown. An answer that has just ended, or is drawn anew, is left out of innerText until the next frame decides
// whether it is near the view (content-visibility), though that frame paints it whole: its checks poll.
const lastAnswerText = (page: Page) => lastAnswer(page).locator('.qm-markdown').innerText();
const helpLine = (page: Page) => page.locator('.qm-composer-help').textContent();

const GROUNDED = 'A resposta é fundamentada em fontes citadas — revise antes de usar.';
const LOST = 'Resposta interrompida — a conexão com o Quilla caiu e a resposta não foi retomada.';

/** The connection drops and the service turns the page's reconnection away, which ends the answer streaming. */
async function breakOff(page: Page): Promise<void> {
  chat().refusals.push({ message: 'serviço sobrecarregado', code: 'overloaded' });
  chat().dropConnections();
  await expect.poll(() => lastAnswer(page).getAttribute('data-answer'), POLL).toBe('interrupted');
}
const ERROR_PAGE = { status: 500, text: '<!doctype html><html><body><h1>500 Internal Server Error</h1></body></html>' };

const ask = (page: Page, text: string): Promise<string> => askInComposer(suite.harness, page, text);

/** The home screen, asked "Qual o prazo para contestar?", its answer showing "São 15 dias" so far. */
const answering = (options: MainPageOptions = {}) =>
  answeringOnHome(suite.harness, 'Qual o prazo para contestar?', ['São 15 dias '], options);

function storedConversation(title: string, answer: string, attachment?: string) {
  const stored = service().state.startConversation(PILOT_CASE, title);
  const first = service().state.conversations.get(stored.id)?.messages[0];
  if (first && attachment) first.attachments = [{ documentId: 'doc-1', filename: attachment, kind: 'document' }];
  service().state.addMessage(stored.id, 'AI', answer);
  return stored;
}

describe('failed reads', () => {
  it('says the list and a conversation could not be read, keeps what was shown, and reads them again', async () => {
    const stored = { id: '' };
    const scenario = await home({
      arrange: () => {
        stored.id = storedConversation('Qual o prazo da apelação?', 'São 15 dias úteis.').id;
        service().answer('listConversations', ERROR_PAGE);
      },
    });
    const { page } = scenario;
    await openView(page, 'conversations');
    const listLine = page.locator('.qm-page[data-view="conversations"]').getByRole('alert');
    await expect.poll(() => listLine.locator('.qm-error-line').textContent(), POLL).toBe(
      'Não foi possível carregar as conversas agora.',
    );
    expect(await page.getByText('Nenhuma conversa ainda').count()).toBe(0);

    service().answer('listConversations', service().state.handlers.listConversations);
    service().answer('getConversation', ERROR_PAGE);
    await listLine.getByRole('button', { name: 'Tentar de novo' }).click();
    const row = page.locator('.qm-conversation-rows button');
    await expect.poll(() => row.count(), POLL).toBe(1);
    expect(await listLine.count()).toBe(0);

    await row.click();
    const conversationLine = page.locator('.qm-conversation').getByRole('alert');
    await expect.poll(() => conversationLine.locator('.qm-error-line').textContent(), POLL).toBe(
      'Não foi possível carregar as mensagens desta conversa agora.',
    );
    expect(await page.getByText('Nenhuma mensagem nesta conversa.').count()).toBe(0);
    service().answer('getConversation', service().state.handlers.getConversation);
    await conversationLine.getByRole('button', { name: 'Tentar de novo' }).click();
    await expect.poll(() => questions(page), POLL).toEqual(['Qual o prazo da apelação?']);
    expect(await conversationLine.count()).toBe(0);

    // A reload that fails keeps the messages shown and says so over them.
    service().answer('getConversation', ERROR_PAGE);
    chat().emit('chat:resume_missed', { conversation_id: stored.id });
    await expect.poll(() => conversationLine.count(), POLL).toBe(1);
    expect(await questions(page)).toEqual(['Qual o prazo da apelação?']);
    expect(await lastAnswerText(page)).toBe('São 15 dias úteis.');
    await scenario.close();
  });
});

describe('broken streams', () => {
  it('ends an answer the service never resumes with what arrived, and "Cancelar resposta" ends one at once', async () => {
    const { scenario, page, id } = await answering({ clock: true });

    // The connection drops; the page comes back and asks for the rest, which never comes.
    chat().resumeReplies = false;
    chat().dropConnections();
    await chat().until(() => chat().receivedOf('chat:resume').length > 0);
    expect(await lastAnswer(page).getAttribute('data-answer')).toBe('streaming');
    await page.clock.fastForward(31_000);
    await expect.poll(() => lastAnswer(page).getAttribute('data-answer'), POLL).toBe('interrupted');
    await expect.poll(() => lastAnswerText(page), POLL).toBe('São 15 dias');
    expect(await lastAnswer(page).getByRole('status').textContent()).toBe(
      'Resposta interrompida — a conexão com o Quilla caiu e a resposta não foi retomada.',
    );
    expect(await page.getByRole('button', { name: 'Cancelar resposta' }).count()).toBe(0);
    expect(await helpLine(page)).toBe(GROUNDED);

    // The service sends the page away and is gone: "Cancelar resposta" still ends the answer, here and at once.
    await ask(page, 'E para recorrer?');
    chat().streamTokens(id, ['Para recorrer, ']);
    await expect.poll(() => lastAnswerText(page), POLL).toBe('Para recorrer,');
    chat().disconnectClients();
    await page.getByRole('button', { name: 'Cancelar resposta' }).click();
    await expect.poll(() => lastAnswer(page).getAttribute('data-answer'), POLL).toBe('cancelled');
    expect(await lastAnswer(page).locator('.qm-answer-cancelled').textContent()).toBe('Resposta interrompida.');
    await expect.poll(() => lastAnswerText(page), POLL).toBe('Para recorrer,');
    expect(await helpLine(page)).toBe(GROUNDED);
    await scenario.close();
  });

  it('shows the whole answer when the service finishes one that ended here, and when it is opened again', async () => {
    const { scenario, page, id } = await answering();
    // The service turns the reconnection away: the answer ends here with what arrived…
    await breakOff(page);
    expect(await lastAnswer(page).getByRole('status').textContent()).toBe(LOST);
    // …and once the page is back, the service sends the rest after all.
    await chat().until(() => chat().connectedCount === 1);
    service().state.addMessage(id, 'AI', 'São 15 dias úteis, contados da citação.');
    chat().streamTokens(id, ['úteis, contados da citação.']);
    chat().emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => lastAnswerText(page), POLL).toBe('São 15 dias úteis, contados da citação.');
    expect(await lastAnswer(page).getAttribute('data-answer')).toBe('done');
    expect(await page.getByText(LOST).count()).toBe(0);

    // The next answer ends short too, and the service finishes it without a word to the page: opened again, the
    // conversation shows it whole.
    await ask(page, 'E para recorrer?');
    chat().streamTokens(id, ['Para recorrer, ']);
    await expect.poll(() => lastAnswerText(page), POLL).toBe('Para recorrer,');
    await breakOff(page);
    service().state.addMessage(id, 'AI', 'Para recorrer, também 15 dias úteis.');
    await page.locator('.qm-nav-item[data-view="home"]').click();
    await page.locator('.qm-nav-item.is-recent').click();
    await expect.poll(() => lastAnswerText(page), POLL).toBe('Para recorrer, também 15 dias úteis.');
    expect(await questions(page)).toEqual(['Qual o prazo para contestar?', 'E para recorrer?']);
    expect(await page.locator('.qm-answer').evaluateAll((list) => list.map((a) => a.getAttribute('data-answer')))).toEqual([
      'done',
      'done',
    ]);
    await scenario.close();
  });
});

describe('answers that broke off, read again', () => {
  /** The service's messages of a conversation, as it stores them. */
  const storedMessages = (id: string) => service().state.conversations.get(id)?.messages ?? [];
  const answerStates = (page: Page) =>
    page.locator('.qm-answer').evaluateAll((list) => list.map((a) => a.getAttribute('data-answer')));

  // The service stores an exchange once it has it: read before it holds even the question, the conversation still
  // shows the question and what arrived of the answer, with its note.
  it('keeps the question and what arrived of the answer when the read after its late end holds none of them', async () => {
    const { scenario, page, id } = await answering();
    await breakOff(page);
    await chat().until(() => chat().connectedCount === 1);
    storedMessages(id).splice(0);
    const read = heldOnce((request: OperationRequest<'getConversation'>) => service().state.handlers.getConversation(request));
    service().answer('getConversation', read.route);
    const held = read.hold();
    chat().emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => service().requestsOf('getConversation').length, POLL).toBe(1);
    await openAndHandled(page, held, `/conversations/${id}`);
    expect(await page.getByText('Nenhuma mensagem nesta conversa.').count()).toBe(0);
    expect(await questions(page)).toEqual(['Qual o prazo para contestar?']);
    await expect.poll(() => lastAnswerText(page), POLL).toBe('São 15 dias');
    expect(await lastAnswer(page).getByRole('status').textContent()).toBe(LOST);
    await scenario.close();
  });

  // Tokens carry no answer of their own. Asked again after 180 s of silence, the page gives the first answer up;
  // this service finishes it all the same, its last tokens and its end before the new answer.
  it('keeps each answer under its own question when the service finishes one given up after the lawyer asked again', async () => {
    const { scenario, page, id } = await answering({ clock: true, arrange: () => void (chat().heartbeatMs = 600_000) });
    await page.clock.fastForward(181_000);
    await expect.poll(() => lastAnswer(page).getAttribute('data-answer'), POLL).toBe('interrupted');

    chat().cancelReplies = false;
    await ask(page, 'E para recorrer?');
    expect(chat().received.slice(-2).map((r) => r.event)).toEqual(['chat:cancel', 'chat:send']);
    await expect.poll(() => answerStates(page), POLL).toEqual(['interrupted', 'streaming']);
    service().state.addMessage(id, 'AI', 'São 15 dias úteis, contados da citação.');
    storedMessages(id).splice(1, 0, ...storedMessages(id).splice(-1));
    chat().emit('chat:token', { conversation_id: id, delta: 'úteis, contados da citação.', seq: 1 });
    chat().emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => page.locator('.qm-answer .qm-markdown').first().innerText(), POLL).toBe(
      'São 15 dias úteis, contados da citação.',
    );
    expect(await answerStates(page)).toEqual(['done', 'streaming']);

    // The new answer, numbered from 0 as each answer is.
    chat().streamTokens(id, ['Para recorrer, ', 'também 15 dias úteis.']);
    service().state.addMessage(id, 'AI', 'Para recorrer, também 15 dias úteis.');
    chat().emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => answerStates(page), POLL).toEqual(['done', 'done']);
    // The new answer took words while its end was in doubt: its end has it read, and it shows as the service stored it.
    const whole = ['São 15 dias úteis, contados da citação.', 'Para recorrer, também 15 dias úteis.'];
    await expect.poll(() => page.locator('.qm-answer .qm-markdown').allInnerTexts(), POLL).toEqual(whole);
    expect(await questions(page)).toEqual(['Qual o prazo para contestar?', 'E para recorrer?']);

    // Opened again, it stays so.
    await page.locator('.qm-nav-item[data-view="home"]').click();
    await page.locator('.qm-nav-item.is-recent').click();
    await expect.poll(() => page.locator('.qm-answer .qm-markdown').allInnerTexts(), POLL).toEqual(whole);
    expect(await questions(page)).toEqual(['Qual o prazo para contestar?', 'E para recorrer?']);
    await scenario.close();
  });
});

// Ends of answers name only their conversation. Once the page has told the service to stop an answer, an end there
// may be that answer's or the next one's: the page takes nothing away, and the stored conversation settles it.
describe('ends in doubt', () => {
  const answerStates = (page: Page) =>
    page.locator('.qm-answer[data-answer]').evaluateAll((list) => list.map((a) => a.getAttribute('data-answer')));
  const answerTexts = (page: Page) => page.locator('.qm-answer[data-answer] .qm-markdown').allInnerTexts();
  const reopen = async (page: Page) => {
    await page.locator('.qm-nav-item[data-view="home"]').click();
    await page.locator('.qm-nav-item.is-recent').click();
  };
  const CARD_CANCELLED = 'Confirmação cancelada — nada foi enviado.';
  const storedMessages = (id: string) => service().state.conversations.get(id)?.messages ?? [];
  const mailConfirmation = (id: string) =>
    chat().emit('chat:confirm_request', {
      conversation_id: id,
      confirmation_id: 'c-mail',
      tool: 'enviar_email',
      summary: { to: ['ana@exemplo.com.br'], subject: 'Recurso' },
    });

  /**
   * An answer that broke off here, the connection back, and the lawyer asking again (`service` sets how the service
   * takes the cancel sent first): the new answer streaming.
   */
  async function askedAgain(question: string, service: () => void) {
    const answered = await answering();
    await breakOff(answered.page);
    await chat().until(() => chat().connectedCount === 1);
    service();
    await ask(answered.page, question);
    expect(chat().received.slice(-2).map((r) => r.event)).toEqual(['chat:cancel', 'chat:send']);
    await expect.poll(() => answerStates(answered.page), POLL).toEqual(['interrupted', 'streaming']);
    return answered;
  }

  it.each([false, true])(
    "keeps the new answer's words, and its confirmation, when the given-up answer's end comes after it began (confirmation asked: %s)",
    async (confirming) => {
      let ends = { release: () => {} };
      const { scenario, page, id } = await askedAgain('Cabe apelação?', () => void (ends = chat().holdCancelEnds()));
      chat().streamTokens(id, ['Não ']);
      await expect.poll(() => lastAnswerText(page), POLL).toBe('Não');
      if (confirming) {
        mailConfirmation(id);
        await page.getByRole('button', { name: 'Aprovar envio' }).waitFor(POLL);
      }
      ends.release();
      chat().streamTokens(id, ['cabe apelação.']);
      await expect.poll(() => lastAnswerText(page), POLL).toBe('Não cabe apelação.');
      expect(await lastAnswer(page).getAttribute('data-answer')).toBe('streaming');
      if (confirming) {
        expect(await page.getByRole('button', { name: 'Aprovar envio' }).count()).toBe(1);
        expect(await page.getByText(CARD_CANCELLED).count()).toBe(0);
      }
      service().state.addMessage(id, 'AI', 'Não cabe apelação.');
      chat().emit('chat:done', { conversation_id: id, reason: 'complete' });
      await expect.poll(() => answerStates(page), POLL).toEqual(['interrupted', 'done']);
      await expect.poll(() => answerTexts(page), POLL).toEqual(['São 15 dias', 'Não cabe apelação.']);
      await reopen(page);
      await expect.poll(() => questions(page), POLL).toEqual(['Qual o prazo para contestar?', 'Cabe apelação?']);
      await expect.poll(() => answerTexts(page), POLL).toEqual(['São 15 dias', 'Não cabe apelação.']);
      await scenario.close();
    },
  );

  // During the outage the service finished the first answer, or lost it: it has nothing to stop, and sends no end for
  // the cancel. The new answer's own end is held until the service stores it, some moments later.
  it.each([
    ['chat:done', (id: string) => chat().emit('chat:done', { conversation_id: id, reason: 'complete' }), 'done'],
    [
      'chat:error',
      (id: string) => chat().emit('chat:error', { conversation_id: id, code: 'quota', message: 'Limite de uso atingido.' }),
      'error',
    ],
  ] as const)('shows the new answer as the service streamed and ended it (%s) when it had nothing left to end', async (_, end, status) => {
    const { scenario, page, id } = await askedAgain('E em dobro?', () => void (chat().cancelReplies = false));
    chat().streamTokens(id, ['b0 ', 'b1 ', 'b2 ', 'b3 ', 'b4']);
    await expect.poll(() => lastAnswerText(page), POLL).toBe('b0 b1 b2 b3 b4');
    end(id);
    // Stored moments later, as the service words it: shown so, the answer was settled by a read.
    setTimeout(() => service().state.addMessage(id, 'AI', 'b0 b1 b2 b3 b4.'), 600);
    await expect.poll(() => answerStates(page), POLL).toEqual(['interrupted', status]);
    const shownEnd = async () =>
      status === 'done' ? lastAnswerText(page) : lastAnswer(page).locator('.qm-answer-error').innerText();
    const ended = status === 'done' ? 'b0 b1 b2 b3 b4.' : 'Limite de uso atingido.';
    await expect.poll(shownEnd, POLL).toBe(ended);
    expect(await helpLine(page)).toBe(GROUNDED);
    await reopen(page);
    await expect.poll(() => answerStates(page), POLL).toEqual(['interrupted', status]);
    await expect.poll(shownEnd, POLL).toBe(ended);
    await scenario.close();
  });

  it('keeps the answer asked at once after "Cancelar resposta" when the cancelled one ends late', async () => {
    const { scenario, page, id } = await answering();
    const ends = chat().holdCancelEnds();
    await page.getByRole('button', { name: 'Cancelar resposta' }).click();
    await expect.poll(() => lastAnswer(page).getAttribute('data-answer'), POLL).toBe('cancelled');
    await ask(page, 'E para recorrer?');
    await expect.poll(() => answerStates(page), POLL).toEqual(['cancelled', 'streaming']);
    // The service took the new question first, then ends the answer cancelled.
    ends.release();
    chat().streamTokens(id, ['d0 ', 'd1 ', 'd2']);
    service().state.addMessage(id, 'AI', 'd0 d1 d2');
    chat().emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => answerStates(page), POLL).toEqual(['cancelled', 'done']);
    await expect.poll(() => answerTexts(page), POLL).toEqual(['São 15 dias', 'd0 d1 d2']);
    expect(await lastAnswer(page).locator('.qm-answer-cancelled').count()).toBe(0);
    await reopen(page);
    await expect.poll(() => answerTexts(page), POLL).toEqual(['São 15 dias', 'd0 d1 d2']);
    await scenario.close();
  });

  it('ends the confirmation card of an answer the page gives up when the lawyer asks again', async () => {
    const { scenario, page, id } = await answering();
    mailConfirmation(id);
    await page.getByRole('button', { name: 'Aprovar envio' }).waitFor(POLL);
    await breakOff(page);
    await chat().until(() => chat().connectedCount === 1);
    chat().cancelReplies = false;
    await ask(page, 'E o prazo?');
    await expect.poll(() => page.getByText(CARD_CANCELLED).count(), POLL).toBe(1);
    expect(await page.getByRole('button', { name: 'Aprovar envio' }).count()).toBe(0);
    expect(chat().receivedOf('chat:confirm_response')).toEqual([]);
    await scenario.close();
  });

  // The piece of an answer that broke off here goes once a read holds that answer, wherever the service stored it.
  it.each([
    [
      'after a message of another author',
      async (id: string) => {
        service().state.addMessage(id, 'AI', 'Nota do escritório: prazo em revisão.');
        const note = storedMessages(id).at(-1);
        if (note) note.role = 'SYSTEM';
        service().state.addMessage(id, 'AI', 'São 15 dias úteis.');
        chat().emit('chat:done', { conversation_id: id, reason: 'complete' });
      },
      ['Qual o prazo para contestar?'],
    ],
    [
      'after the question asked meanwhile',
      async (id: string, page: Page) => {
        chat().cancelReplies = false;
        await ask(page, 'E para recorrer?');
        await expect.poll(() => answerStates(page), POLL).toEqual(['interrupted', 'streaming']);
        service().state.addMessage(id, 'AI', 'São 15 dias úteis.');
        chat().emit('chat:done', { conversation_id: id, reason: 'complete' });
      },
      ['Qual o prazo para contestar?', 'E para recorrer?'],
    ],
  ] as const)('drops the piece that broke off once the read holds its answer, stored %s', async (_, store, asked) => {
    const { scenario, page, id } = await answering();
    await breakOff(page);
    await chat().until(() => chat().connectedCount === 1);
    await store(id, page);
    await expect.poll(() => page.getByText(LOST).count(), POLL).toBe(0);
    expect(await questions(page)).toEqual(asked);
    expect((await answerTexts(page)).filter((text) => text.startsWith('São 15 dias'))).toEqual(['São 15 dias úteis.']);
    await reopen(page);
    await expect.poll(() => answerTexts(page), POLL).toContain('São 15 dias úteis.');
    expect(await page.getByText(LOST).count()).toBe(0);
    await scenario.close();
  });

  // A page loaded anew while the service answers reads the conversation ending with the question; the answer's end
  // has it read again until the service holds the answer.
  it('shows an answer the service was writing while the page was loaded, once it ends', async () => {
    const stored = { id: '' };
    const scenario = await home({
      arrange: () => void (stored.id = service().state.startConversation(PILOT_CASE, 'Qual o prazo?').id),
    });
    const { page } = scenario;
    await page.locator('.qm-nav-item.is-recent').click();
    await expect.poll(() => questions(page), POLL).toEqual(['Qual o prazo?']);
    chat().streamTokens(stored.id, ['São 15 ', 'dias.']);
    chat().emit('chat:done', { conversation_id: stored.id, reason: 'complete' });
    setTimeout(() => service().state.addMessage(stored.id, 'AI', 'São 15 dias.'), 600);
    await expect.poll(() => answerTexts(page), POLL).toEqual(['São 15 dias.']);
    await reopen(page);
    await expect.poll(() => answerTexts(page), POLL).toEqual(['São 15 dias.']);
    await scenario.close();
  });
});

describe('sequence numbers', () => {
  it('show each token at once however the service numbers its answers, and never ask for text again', async () => {
    const scenario = await home();
    const { page } = scenario;
    const id = await ask(page, 'Qual o prazo?');
    // Numbered from 1.
    chat().emit('chat:token', { conversation_id: id, delta: 'O prazo ', seq: 1 });
    chat().emit('chat:token', { conversation_id: id, delta: 'é de 15 dias.', seq: 2 });
    await expect.poll(() => lastAnswerText(page), POLL).toBe('O prazo é de 15 dias.');
    chat().emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => lastAnswer(page).getAttribute('data-answer'), POLL).toBe('done');

    // Numbered across the conversation: the next answer goes on from where the last one stopped.
    await ask(page, 'E em dobro?');
    chat().emit('chat:token', { conversation_id: id, delta: 'Em dobro, ', seq: 3 });
    chat().emit('chat:token', { conversation_id: id, delta: '30 dias.', seq: 4 });
    await expect.poll(() => lastAnswerText(page), POLL).toBe('Em dobro, 30 dias.');
    chat().emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => lastAnswer(page).getAttribute('data-answer'), POLL).toBe('done');

    await expect
      .poll(() => page.locator('.qm-answer .qm-markdown').allInnerTexts(), POLL)
      .toEqual(['O prazo é de 15 dias.', 'Em dobro, 30 dias.']);
    expect(await page.locator('.qm-answer-cancelled').count()).toBe(0);
    expect(chat().receivedOf('chat:resume')).toEqual([]);
    await scenario.close();
  });
});

describe('an expired session', () => {
  it('keeps what the lawyer was typing and puts it back where it was after signing in again', async () => {
    const stored = { id: '' };
    const scenario = await home({
      arrange: () => void (stored.id = storedConversation('Qual o prazo da apelação?', 'São 15 dias úteis.').id),
    });
    const { page } = scenario;
    await page.locator('.qm-nav-item.is-recent').click();
    await expect.poll(() => questions(page), POLL).toEqual(['Qual o prazo da apelação?']);
    await composerText(page).fill('E o prazo em dobro para a Fazenda?');

    // The service stops taking the token: the chat's next handshake is refused and the session ends.
    suite.harness.auth.expireIdTokens(MAIN_USER.uid);
    chat().dropConnections();
    await expect.poll(() => page.locator('#no-session-heading').textContent(), POLL).toBe('Sessão expirada');

    await page.getByRole('button', { name: 'Entrar novamente' }).click();
    await page.waitForURL((url) => url.pathname === '/login.html', POLL);
    await page.locator('#view-resume:not([hidden])').waitFor(POLL);
    await page.getByRole('button', { name: 'Continuar', exact: true }).click();
    await page.waitForURL((url) => url.pathname === '/index.html', POLL);
    await page.locator(`.qm-conversation[data-conversation="${stored.id}"]`).waitFor(POLL);
    await expect.poll(() => composerText(page).inputValue(), POLL).toBe('E o prazo em dobro para a Fazenda?');
    expect(await questions(page)).toEqual(['Qual o prazo da apelação?']);
    // Put back, it is kept no longer.
    expect(await page.evaluate(() => Object.keys(sessionStorage).filter((key) => key.startsWith('quillmora.')))).toEqual([]);
    await scenario.close();
  });
});

/** Whether `text` inside `within` is laid out left to right: its first letter is drawn left of its last. */
async function readsLeftToRight(within: Locator, text: string): Promise<boolean> {
  return within.evaluate((root, wanted) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = (node.textContent ?? '').indexOf(wanted);
      if (at < 0) continue;
      const left = (offset: number) => {
        const range = document.createRange();
        range.setStart(node, offset);
        range.setEnd(node, offset + 1);
        return range.getBoundingClientRect().left;
      };
      return left(at) < left(at + wanted.length - 1);
    }
    throw new Error(`no text "${wanted}"`);
  }, text);
}

/** Whether each element is isolated from the text around it (`dir` or <bdi>). */
const isolatedEach = (elements: Locator) =>
  elements.evaluateAll((list) => list.map((element) => getComputedStyle(element).unicodeBidi));

describe('right-to-left overrides', () => {
  it('keeps an override in a title or a name from turning the text around it', async () => {
    const RLO = '\u202e';
    const stored = { id: '' };
    const scenario = await home({
      arrange: () =>
        void (stored.id = storedConversation(`Contrato ${RLO}fdp.exe`, 'Li o contrato.', `minuta${RLO}fdp.exe`).id),
    });
    const { page } = scenario;
    await page.locator('.qm-nav-item.is-recent').click();
    await expect.poll(() => questions(page), POLL).toEqual([`Contrato ${RLO}fdp.exe`]);
    chat().emit('chat:confirm_request', {
      conversation_id: stored.id,
      confirmation_id: 'c-mail',
      tool: 'enviar_email',
      summary: { to: [`${RLO}moc.etneilc@ana`, 'joao@exemplo.com.br'], subject: 'Minuta' },
    });
    const fields = page.locator('.qm-confirmation dd');
    await fields.first().waitFor(POLL);
    expect(await readsLeftToRight(fields.first(), 'joao@exemplo.com.br')).toBe(true);
    expect(await page.locator('.qm-file-chip').getAttribute('title')).toBe('Abrir \u2068minuta<U+202E>fdp.exe\u2069');
    expect(
      await isolatedEach(
        page.locator('.qm-conversation-header h1, .qm-question p, .qm-file-chip span, .qm-nav-item.is-recent .qm-nav-label'),
      ),
    ).toEqual(Array(4).fill('isolate'));

    // The file-write card: the format the service names stays apart from the size after it.
    chat().emit('chat:confirm_request', {
      conversation_id: stored.id,
      confirmation_id: 'c-file',
      tool: 'gerar_artefato',
      summary: { filename: 'minuta.md', format: `${RLO}dm`, size_bytes: 1234 },
    });
    await expect.poll(() => fields.nth(1).textContent(), POLL).toBe('dm · 1.234 bytes');
    expect(await readsLeftToRight(fields.nth(1), '1.234 bytes')).toBe(true);

    await openView(page, 'conversations');
    expect(await isolatedEach(page.locator('.qm-conversation-row-title'))).toEqual(['isolate']);
    await scenario.close();
  });

  it('draws a title and a file name in the order they are written, the override inside them included', async () => {
    // Inside its isolate the override would still draw "Contrato exe.pdf" and "minutaexe.pdf".
    const RLO = '\u202e';
    const stored = { id: '' };
    const scenario = await home({
      arrange: () => {
        stored.id = storedConversation(`Contrato ${RLO}fdp.exe`, 'Li o contrato.', `minuta${RLO}fdp.exe`).id;
        const answer = service().state.conversations.get(stored.id)?.messages[1];
        if (answer) answer.artifacts = [{ documentId: 'doc-2', filename: `parecer${RLO}fdp.exe`, kind: 'document' }];
      },
    });
    const { page } = scenario;
    const recent = page.locator('.qm-nav-item.is-recent');
    await recent.waitFor(POLL);
    expect(await drawnText(recent.locator('.qm-nav-label'))).toBe('Contrato fdp.exe');
    await recent.click();
    const title = page.locator('.qm-conversation-header h1');
    await expect.poll(() => title.textContent(), POLL).toBe('Contrato fdp.exe');
    const chips = page.locator('.qm-file-chip span');
    await expect.poll(() => chips.count(), POLL).toBe(2);
    const drawn = [await drawnText(title), await drawnText(chips.nth(0)), await drawnText(chips.nth(1))];
    expect(drawn).toEqual(['Contrato fdp.exe', 'minuta<U+202E>fdp.exe', 'parecer<U+202E>fdp.exe']);
    const attributes = await page
      .locator('.qm-conversation-header h1, .qm-file-chip, .qm-nav-item.is-recent')
      .evaluateAll((list) => list.flatMap((element) => [element.getAttribute('title'), element.getAttribute('aria-label')]));
    // Tooltips isolate the name (U+2068 … U+2069) and carry no other control.
    const unisolated = attributes.map((text) => (text ?? '').replace(/\u2068([^\u2066-\u2069]*)\u2069/g, '$1'));
    expect(unisolated.filter((text) => DIRECTION_CONTROL.test(text))).toEqual([]);

    await openView(page, 'conversations');
    const row = page.locator('.qm-conversation-row-title');
    await row.waitFor(POLL);
    expect(await drawnText(row)).toBe('Contrato fdp.exe');
    await scenario.close();
  });
});
