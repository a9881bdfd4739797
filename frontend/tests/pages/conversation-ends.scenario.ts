// The conversation side in Chromium against a service whose events name only their conversation and whose pieces are
// numbered anew with each answer: pieces an answer had on their way that come after its end, ends that cross a cancel,
// and the reads of the stored conversation that settle what those events leave in doubt. Each case ends with every
// answer as the service stored it, and so it stays when the conversation is opened again.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { OperationRequest } from './harness/fake-service';
import type { MainPageOptions } from './harness/flows';
import { answeringOnHome, askInComposer } from './harness/home-flows';
import type { Scenario } from './harness/index';
import { heldOnce, openAndHandled } from './harness/late-answers';
import { harnessForFile } from './harness/legal-checks';

const POLL = { timeout: 20_000 };
const suite = harnessForFile();

const service = () => suite.harness.service;
const chat = () => suite.harness.service.chat;
const ask = (page: Page, text: string): Promise<string> => askInComposer(suite.harness, page, text);
const questions = (page: Page) => page.locator('.qm-question p').allTextContents();
const lastState = (page: Page) => page.locator('.qm-answer[data-answer]').last().getAttribute('data-answer');
const lastText = (page: Page) => page.locator('.qm-answer[data-answer]').last().locator('.qm-markdown').innerText();
/** Each answer shown: its state, and its words (or, for a failure, what the failure says). */
const answers = (page: Page) =>
  page
    .locator('.qm-answer[data-answer]')
    .evaluateAll((list) =>
      list.map((a) => [
        a.getAttribute('data-answer'),
        ((a.querySelector('.qm-markdown') ?? a.querySelector('.qm-answer-error')) as HTMLElement | null)?.innerText ?? '',
      ]),
    );
const reopen = async (page: Page) => {
  await page.locator('.qm-nav-item[data-view="home"]').click();
  await page.locator('.qm-nav-item.is-recent').click();
};
const storedMessages = (id: string) => service().state.conversations.get(id)?.messages ?? [];
/** The service stores an answer, as the answer to the `n`-th question of the conversation (counted from 1). */
const storeAnswer = (id: string, text: string, n: number) => {
  service().state.addMessage(id, 'AI', text);
  const messages = storedMessages(id);
  const answer = messages.pop();
  let seen = 0;
  const at = messages.findIndex((m) => m?.role === 'USER' && (seen += 1) > n);
  if (answer) messages.splice(at < 0 ? messages.length : at, 0, answer);
};
const complete = (id: string) => chat().emit('chat:done', { conversation_id: id, reason: 'complete' });
const mailConfirmation = (id: string) =>
  chat().emit('chat:confirm_request', {
    conversation_id: id,
    confirmation_id: 'c-mail',
    tool: 'enviar_email',
    summary: { to: ['ana@exemplo.com.br'], subject: 'Prazo' },
  });
const APPROVE = 'Aprovar envio';
const APPROVED = 'Envio aprovado — a mensagem está saindo.';
const CARD_CANCELLED = 'Confirmação cancelada — nada foi enviado.';

/** The home screen, asked "Qual o prazo para contestar?", its answer streaming `words` so far. */
const answering = (words: readonly string[], options: MainPageOptions = {}) =>
  answeringOnHome(suite.harness, 'Qual o prazo para contestar?', words, options);

/** The connection drops and the service turns the page's reconnection away; the page is then let back in. */
async function breakOff(page: Page): Promise<void> {
  chat().refusals.push({ message: 'serviço sobrecarregado', code: 'overloaded' });
  chat().dropConnections();
  await expect.poll(() => lastState(page), POLL).toBe('interrupted');
  await chat().until(() => chat().connectedCount === 1);
}

/**
 * An answer streaming `words`, "Cancelar resposta" (the service's answer to the cancel held back until `ends` is
 * released), and the lawyer asking again at once.
 */
async function cancelledAndAskedAgain(words: readonly string[]) {
  const started = await answering(words);
  const ends = chat().holdCancelEnds();
  await started.page.getByRole('button', { name: 'Cancelar resposta' }).click();
  await expect.poll(() => lastState(started.page), POLL).toBe('cancelled');
  await ask(started.page, 'E para recorrer?');
  return { ...started, ends };
}

/** The page has taken in every event sent before: a failure naming no conversation is said on the screen. */
async function eventsTaken(page: Page): Promise<void> {
  chat().emit('chat:error', { code: 'rate_limited', message: 'Limite de perguntas atingido.' });
  await expect
    .poll(() => page.locator('.qm-conversation').getByRole('alert').textContent(), POLL)
    .toBe('Limite de perguntas atingido.');
}

interface Ended {
  scenario: Scenario;
  page: Page;
  /** Each answer as it ends: its state and its words. */
  expected: [string, string][];
}
const ended = ({ scenario, page }: { scenario: Scenario; page: Page }, expected: [string, string][]): Ended => ({
  scenario,
  page,
  expected,
});

// The service may send the pieces it had on their way after an answer's end; those after an end the page did not see
// the service give for the answer are in doubt until the next answer's own first piece, and never cost it its words.
const PIECES_AFTER_AN_END: [string, () => Promise<Ended>][] = [
  [
    'the cancelled answer\'s pieces after its "cancelled" end, before the next answer\'s',
    async () => {
      const asked = await cancelledAndAskedAgain(['a0 ', 'a1 ', 'a2 ', 'a3']);
      asked.ends.release();
      chat().streamLate(asked.id, ['a4 ', 'a5']);
      chat().streamTokens(asked.id, ['b0 ', 'b1 ', 'b2 ', 'b3 ', 'b4']);
      storeAnswer(asked.id, 'b0 b1 b2 b3 b4', 2);
      complete(asked.id);
      return ended(asked, [
        ['cancelled', 'a0 a1 a2 a3'],
        ['done', 'b0 b1 b2 b3 b4'],
      ]);
    },
  ],
  [
    "the pieces of an answer the reads' bound ended, after the follow-up was taken",
    async () => {
      const { scenario, page, id } = await answering(['São 15 dias '], { clock: true, arrange: () => void (chat().heartbeatMs = 600_000) });
      await breakOff(page);
      // Asked again, the page gives the answer that broke off up; this service has nothing left to end.
      chat().cancelReplies = false;
      await ask(page, 'Cabe apelação?');
      chat().streamTokens(id, ['b0 ', 'b1 ', 'b2']);
      await expect.poll(() => lastText(page), POLL).toBe('b0 b1 b2');
      complete(id);
      // Held, and read until the reads' bound, which ends the answer as shown.
      await expect
        .poll(async () => {
          await page.clock.fastForward(2_000);
          return lastState(page);
        }, POLL)
        .toBe('done');
      await ask(page, 'E o prazo do recurso?');
      chat().streamLate(id, ['b3 ', 'b4']);
      chat().streamTokens(id, ['c0 ', 'c1 ', 'c2']);
      const reads = service().requestsOf('getConversation').length;
      complete(id);
      // Stored moments after the end: after the read that end has made.
      await expect.poll(() => service().requestsOf('getConversation').length, POLL).toBeGreaterThan(reads);
      storeAnswer(id, 'b0 b1 b2 b3 b4', 2);
      storeAnswer(id, 'c0 c1 c2', 3);
      await page.clock.fastForward(2_000);
      return ended({ scenario, page }, [
        ['interrupted', 'São 15 dias'],
        ['done', 'b0 b1 b2 b3 b4'],
        ['done', 'c0 c1 c2'],
      ]);
    },
  ],
  [
    'an answer sent again from its start by a resume, after a late "cancelled" end',
    async () => {
      const { scenario, page, id, ends } = await cancelledAndAskedAgain(['c0 ', 'c1']);
      chat().streamTokens(id, ['d0 ', 'd1 ', 'd2']);
      await expect.poll(() => lastText(page), POLL).toBe('d0 d1 d2');
      ends.release();
      // The connection drops; the page asks for what it missed, and the service sends the answer from its start.
      chat().resumeFromStart = true;
      const resumes = chat().receivedOf('chat:resume').length;
      chat().dropConnections();
      await chat().until(() => chat().receivedOf('chat:resume').length > resumes);
      chat().streamTokens(id, [' d3']);
      await expect.poll(() => lastText(page), POLL).toBe('d0 d1 d2 d3');
      storeAnswer(id, 'd0 d1 d2 d3', 2);
      complete(id);
      return ended({ scenario, page }, [
        ['cancelled', 'c0 c1'],
        ['done', 'd0 d1 d2 d3'],
      ]);
    },
  ],
];

// A cancel and the end of the answer it names may cross, and the end of an answer given up may come after the next
// one ended: the next answer keeps its words, its confirmation and its end.
const CROSSING_ENDS: [string, () => Promise<Ended>][] = [
  [
    'a cancel crossing the end of the answer it names, its "cancelled" reply after the next answer began',
    async () => {
      const { scenario, page, id } = await answering(['a0 ', 'a1 ', 'a2 ', 'a3']);
      const ends = chat().holdCancelEnds();
      await page.getByRole('button', { name: 'Cancelar resposta' }).click();
      await expect.poll(() => lastState(page), POLL).toBe('cancelled');
      // The service had finished the answer as the lawyer cancelled it: its end comes first.
      storeAnswer(id, 'a0 a1 a2 a3', 1);
      complete(id);
      await ask(page, 'Avise o cliente do prazo');
      chat().streamTokens(id, ['b0 ']);
      mailConfirmation(id);
      await page.getByRole('button', { name: APPROVE }).waitFor(POLL);
      ends.release();
      chat().streamTokens(id, ['b1']);
      await expect.poll(() => lastText(page), POLL).toBe('b0 b1');
      expect(await lastState(page)).toBe('streaming');
      expect(await page.getByText(CARD_CANCELLED).count()).toBe(0);
      await page.getByRole('button', { name: APPROVE }).click();
      await expect.poll(() => page.locator('.qm-confirmation-outcome').textContent(), POLL).toBe(APPROVED);
      chat().streamTokens(id, ['Enviado.']);
      storeAnswer(id, 'b0 b1', 2);
      storeAnswer(id, 'Enviado.', 2);
      complete(id);
      return ended({ scenario, page }, [
        ['cancelled', 'a0 a1 a2 a3'],
        ['done', 'b0 b1'],
        ['done', 'Enviado.'],
      ]);
    },
  ],
  [
    "the given-up answer's late failure after the next answer ended and was stored",
    async () => {
      const { scenario, page, id } = await answering(['São 15 dias ']);
      await breakOff(page);
      chat().cancelEnd = { code: 'cancelled', message: 'Resposta cancelada.' };
      const ends = chat().holdCancelEnds();
      await ask(page, 'Cabe apelação?');
      chat().streamTokens(id, ['Não ', 'cabe apelação.']);
      storeAnswer(id, 'Não cabe apelação.', 2);
      complete(id);
      await expect.poll(() => answers(page), POLL).toEqual([
        ['interrupted', 'São 15 dias'],
        ['done', 'Não cabe apelação.'],
      ]);
      ends.release();
      await eventsTaken(page);
      return ended({ scenario, page }, [
        ['interrupted', 'São 15 dias'],
        ['done', 'Não cabe apelação.'],
      ]);
    },
  ],
  [
    'the cancelled answer stored after the new question under other words, the new one a moment later',
    async () => {
      const { scenario, page, id, ends } = await cancelledAndAskedAgain(['a0 ', 'a1']);
      chat().streamTokens(id, ['b0 ', 'b1']);
      await expect.poll(() => lastText(page), POLL).toBe('b0 b1');
      storeAnswer(id, 'Resposta cancelada pelo serviço.', 2);
      const reads = service().requestsOf('getConversation').length;
      complete(id);
      await expect.poll(() => service().requestsOf('getConversation').length, POLL).toBeGreaterThan(reads);
      storeAnswer(id, 'b0 b1.', 2);
      await expect.poll(() => lastText(page), POLL).toBe('b0 b1.');
      ends.release();
      await eventsTaken(page);
      return ended({ scenario, page }, [
        ['cancelled', 'a0 a1'],
        ['done', 'Resposta cancelada pelo serviço.'],
        ['done', 'b0 b1.'],
      ]);
    },
  ],
  [
    "an answer that asks the lawyer to confirm, held by the service, when the given-up answer's end comes",
    async () => {
      const { scenario, page, id } = await answering(['São 15 dias ']);
      await breakOff(page);
      chat().cancelReplies = false;
      await ask(page, 'Avise o cliente do prazo');
      chat().streamTokens(id, ['Vou enviar o e-mail ao cliente.']);
      mailConfirmation(id);
      await page.getByRole('button', { name: APPROVE }).waitFor(POLL);
      storeAnswer(id, 'Vou enviar o e-mail ao cliente.', 2);
      const read = heldOnce((request: OperationRequest<'getConversation'>) => service().state.handlers.getConversation(request));
      service().answer('getConversation', read.route);
      const held = read.hold();
      const reads = service().requestsOf('getConversation').length;
      complete(id);
      await expect.poll(() => service().requestsOf('getConversation').length, POLL).toBe(reads + 1);
      await openAndHandled(page, held, `/conversations/${id}`);
      // Read as far as the service holds it, the answer still waits for the lawyer.
      expect(await answers(page)).toEqual([
        ['interrupted', 'São 15 dias'],
        ['streaming', 'Vou enviar o e-mail ao cliente.'],
      ]);
      expect(await page.getByText(CARD_CANCELLED).count()).toBe(0);
      await page.getByRole('button', { name: APPROVE }).click();
      await expect.poll(() => page.locator('.qm-confirmation-outcome').textContent(), POLL).toBe(APPROVED);
      chat().streamTokens(id, ['Enviado.']);
      storeAnswer(id, 'Enviado.', 2);
      complete(id);
      return ended({ scenario, page }, [
        ['interrupted', 'São 15 dias'],
        ['done', 'Vou enviar o e-mail ao cliente.'],
        ['done', 'Enviado.'],
      ]);
    },
  ],
];

describe('events whose answer the page cannot tell', () => {
  it.each([...PIECES_AFTER_AN_END, ...CROSSING_ENDS])('ends each answer as the service stored it: %s', async (_, run) => {
    const { scenario, page, expected } = await run();
    await expect.poll(() => answers(page), POLL).toEqual(expected);
    expect(await page.locator('.qm-composer-help').textContent()).toBe(
      'A resposta é fundamentada em fontes citadas — revise antes de usar.',
    );
    await reopen(page);
    await expect.poll(() => answers(page), POLL).toEqual(expected);
    await scenario.close();
  });
});

describe('reads that settle it', () => {
  // The page is loaded anew while the service still writes the answer: the conversation read then ends with its
  // question, and is read again until the service holds the answer.
  it('shows the answer stored after a page loaded anew opened its conversation, and again when opened again', async () => {
    const { scenario, page, id } = await answering(['São 15 dias ']);
    chat().cancelReplies = false;
    await page.getByRole('button', { name: 'Cancelar resposta' }).click();
    storeAnswer(id, 'São 15 dias', 1);
    await ask(page, 'E para recorrer?');
    chat().streamTokens(id, ['Para recorrer, ', '15 dias.']);
    complete(id);
    const opened = chat().receivedOf('case:open').length;
    await page.reload();
    await page.locator('.qm-home .qm-composer').waitFor(POLL);
    await chat().until(() => chat().receivedOf('case:open').length > opened);
    await page.locator('.qm-nav-item.is-recent').click();
    await expect.poll(() => questions(page), POLL).toEqual(['Qual o prazo para contestar?', 'E para recorrer?']);
    expect(await answers(page)).toEqual([['done', 'São 15 dias']]);
    storeAnswer(id, 'Para recorrer, 15 dias.', 2);
    const expected = [
      ['done', 'São 15 dias'],
      ['done', 'Para recorrer, 15 dias.'],
    ];
    await expect.poll(() => answers(page), POLL).toEqual(expected);
    await reopen(page);
    await expect.poll(() => answers(page), POLL).toEqual(expected);
    await scenario.close();
  });

  // The service keeps a question in its own words (trimmed, each run of blanks made one) and stores a tool's note
  // before it: the read finds it where the page showed it, once.
  it('shows once a question the service stored in its own words after a note of a tool', async () => {
    const { scenario, page, id } = await answering(['São 15 dias ']);
    await breakOff(page);
    const ends = chat().holdCancelEnds();
    await ask(page, 'E  o   prazo  da réplica?');
    const messages = storedMessages(id);
    const asked = messages.at(-1);
    if (asked) asked.content = 'E o prazo da réplica?';
    service().state.addMessage(id, 'AI', 'Consulta ao processo concluída.');
    const note = messages.pop();
    if (note) messages.splice(messages.length - 1, 0, { ...note, role: 'TOOL' });
    // The answer given up ends, and the conversation is read: the question stands there in the service's words.
    ends.release();
    chat().streamTokens(id, ['Também ', '15 dias.']);
    storeAnswer(id, 'Também 15 dias.', 2);
    const reads = service().requestsOf('getConversation').length;
    complete(id);
    await expect.poll(() => service().requestsOf('getConversation').length, POLL).toBeGreaterThan(reads);
    await expect.poll(() => questions(page), POLL).toEqual(['Qual o prazo para contestar?', 'E o prazo da réplica?']);
    // The answers are drawn after the questions: they are waited for as well.
    await expect.poll(() => answers(page), POLL).toEqual([
      ['interrupted', 'São 15 dias'],
      ['done', 'Também 15 dias.'],
    ]);
    await scenario.close();
  });
});
