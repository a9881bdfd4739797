// The conversation screens in Chromium against the fakes: a question written and sent by keyboard alone, its
// answer streamed as Markdown with citations, the review note and the conversation list; answers that try to run
// script, load pictures or navigate the window; the three kinds of confirmation; and the accessibility check.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { seriousViolations } from './harness/accessibility';
import { openMainPage } from './harness/flows';
import { PagesHarness, type Scenario } from './harness/index';

const POLL = { timeout: 20_000 };
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

/** The main page on the home screen, with the chat connected and the case open. */
async function home(options: Parameters<typeof openMainPage>[1] = {}): Promise<Scenario> {
  const scenario = await openMainPage(harness, {
    ...options,
    bridge: { open_external: { value: null }, ...options.bridge },
  });
  await scenario.page.locator('.qm-home .qm-composer').waitFor(POLL);
  await harness.service.chat.until(() => harness.service.chat.receivedOf('case:open').length > 0);
  return scenario;
}

/** Sends a question from the home composer by keyboard alone; resolves with the new conversation's id. */
async function ask(scenario: Scenario, question: string): Promise<string> {
  const { page } = scenario;
  await page.getByLabel('Pergunta jurídica').focus();
  await page.keyboard.type(question);
  await page.keyboard.press('Enter');
  await page.locator('.qm-conversation').waitFor(POLL);
  const sent = await harness.service.chat.until(() => harness.service.chat.receivedOf('chat:send').at(-1));
  expect(sent.content).toBe(question.trim());
  return (await page.locator('.qm-conversation').getAttribute('data-conversation')) ?? '';
}

const answerText = (scenario: Scenario) => scenario.page.locator('.qm-answer .qm-markdown').last().innerText();

describe('a question and its answer', () => {
  it('streams the answer as Markdown with its citations, then lists the conversation', async () => {
    const scenario = await home();
    const { page } = scenario;
    // The sign-in page's version check meets the fake's 404 before; from here on nothing may go wrong.
    const errorsBefore = scenario.consoleErrors.length;
    expect(await seriousViolations(page, '.qm-main')).toEqual([]);
    // Shift+Enter makes a new line instead of sending.
    await page.getByLabel('Pergunta jurídica').focus();
    await page.keyboard.type('Qual o prazo');
    await page.keyboard.press('Shift+Enter');
    expect(await page.getByLabel('Pergunta jurídica').inputValue()).toBe('Qual o prazo\n');
    await page.getByLabel('Pergunta jurídica').fill('');
    const id = await ask(scenario, '  Qual o prazo para contestar?  ');
    expect(await page.locator('.qm-conversation-header h1').textContent()).toBe('Qual o prazo para contestar?');
    expect(await page.locator('.qm-answer-progress').textContent()).toBe('Pesquisando e preparando a resposta...');
    expect(await page.getByRole('button', { name: 'Cancelar resposta' }).count()).toBe(1);
    expect(await page.locator('.qm-composer-help').textContent()).toBe(
      'O Quilla está preparando a resposta — envie a próxima pergunta quando terminar.',
    );

    harness.service.chat.emit('chat:tool', { conversation_id: id, tool: 'search_case_memory', args: {}, status: 'started' });
    await expect.poll(() => page.locator('.qm-answer-progress').textContent(), POLL).toBe(' Lendo os documentos do caso…');
    const answer = ['## Prazo\n\n', 'O prazo é de **15 dias** úteis', ' (art. 335 do CPC).\n\n', '| Ato | Prazo |\n|---|---|\n', '| Contestação | 15 dias |\n\n', '- [x] citar\n- [ ] ~~revogado~~\n'];
    harness.service.chat.streamTokens(id, answer);
    await expect.poll(() => page.locator('.qm-markdown td').last().textContent(), POLL).toBe('15 dias');
    harness.service.chat.emit('chat:citation', {
      conversation_id: id,
      citations: [
        { label: 'CPC art. 335', sourceRef: 'HTTPS://www.planalto.gov.br/ccivil_03/_ato2015-2018/2015/lei/l13105.htm' },
        { label: 'Petição inicial, p. 3', sourceRef: 'doc:doc-1#p3' },
      ],
    });
    harness.service.chat.emit('chat:review_flag', { conversation_id: id });
    harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => page.locator('.qm-answer').last().getAttribute('data-answer'), POLL).toBe('done');

    expect(await page.locator('.qm-markdown h2').textContent()).toBe('Prazo');
    expect(await page.locator('.qm-markdown strong').textContent()).toBe('15 dias');
    expect(await page.locator('.qm-markdown del').textContent()).toBe('revogado');
    expect(await page.locator('.qm-markdown input[type="checkbox"]').count()).toBe(2);
    expect(await page.locator('.qm-citations-label').textContent()).toBe('Base citada');
    expect(await page.locator('.qm-citation.is-link').textContent()).toBe('CPC art. 335');
    expect(await page.locator('span.qm-citation').textContent()).toBe('Petição inicial, p. 3');
    expect(await page.locator('.qm-answer-review').textContent()).toBe(
      'Revisão humana recomendada — a evidência desta resposta é limitada.',
    );
    expect(await page.locator('.qm-cursor').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Cancelar resposta' }).count()).toBe(0);
    expect(await page.locator('.qm-composer-help').textContent()).toBe(
      'A resposta é fundamentada em fontes citadas — revise antes de usar.',
    );

    // A citation leaves through the user's browser; the window stays.
    const before = page.url();
    await page.locator('.qm-citation.is-link').click();
    await expect.poll(() => scenario.bridge.callsOf('open_external').length, POLL).toBe(1);
    expect(scenario.bridge.callsOf('open_external')[0]?.payload).toEqual({
      url: 'https://www.planalto.gov.br/ccivil_03/_ato2015-2018/2015/lei/l13105.htm',
    });
    expect(page.url()).toBe(before);
    expect(await seriousViolations(page, '.qm-main')).toEqual([]);

    await page.locator('.qm-nav-item[data-view="conversations"]').click();
    await page.locator('.qm-conversation-rows').waitFor(POLL);
    expect(await page.locator('.qm-conversation-row-title').first().textContent()).toBe('Qual o prazo para contestar?');
    expect(await page.locator('.qm-conversation-row-time').first().textContent()).toMatch(/^Hoje às \d\d:\d\d$/);
    expect(await seriousViolations(page, '.qm-main')).toEqual([]);
    expect(scenario.consoleErrors.slice(errorsBefore)).toEqual([]);
    await scenario.close();
  });
});

describe('answers that try to reach outside', () => {
  it('runs no script, loads no picture and never moves the window', async () => {
    const scenario = await home();
    const { page } = scenario;
    const requested: string[] = [];
    page.on('request', (request) => requested.push(request.url()));
    const id = await ask(scenario, 'Mostre os links');
    harness.service.chat.streamTokens(id, [
      'Veja [o tribunal](https://www.tjsp.jus.br/consulta) e [isto](javascript:window.__pwned=1) ',
      'ou [dados](data:text/html,<b>x</b>).\n\n',
      '<script>window.__pwned = 2</script>\n\n<img src="https://tracker.example/a.png" onerror="window.__pwned=3">\n\n',
      '![Gráfico do prazo](https://tracker.example/grafico.png) e ![](http://tracker.example/pixel.gif)\n\n',
      'Fim <b>negrito</b> <a href="https://tracker.example/x">cru</a>.',
    ]);
    harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => page.locator('.qm-answer').last().getAttribute('data-answer'), POLL).toBe('done');

    const markdown = page.locator('.qm-answer .qm-markdown').last();
    expect(await markdown.locator('img, script, iframe, b').count()).toBe(0);
    expect(await markdown.locator('a').evaluateAll((links) => links.map((a) => a.getAttribute('href')))).toEqual([
      'https://www.tjsp.jus.br/consulta',
      'https://tracker.example/grafico.png',
    ]);
    expect(await markdown.locator('a').first().getAttribute('rel')).toBe('noopener noreferrer');
    expect(await markdown.locator('.qm-md-image').allTextContents()).toEqual(['[imagem: Gráfico do prazo]', '[imagem]']);
    const text = await answerText(scenario);
    expect(text).toContain('isto');
    expect(text).not.toContain('__pwned');

    await markdown.getByText('isto').click();
    await markdown.getByText('o tribunal').click();
    await markdown.getByText('[imagem: Gráfico do prazo]').click();
    await expect.poll(() => scenario.bridge.callsOf('open_external').length, POLL).toBe(2);
    expect(scenario.bridge.callsOf('open_external').map((c) => c.payload)).toEqual([
      { url: 'https://www.tjsp.jus.br/consulta' },
      { url: 'https://tracker.example/grafico.png' },
    ]);
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(new URL(page.url()).pathname).toBe('/index.html');
    expect(requested.filter((url) => url.includes('tracker.example'))).toEqual([]);
    await scenario.close();
  });
});

describe('confirmations', () => {
  it('shows each kind, takes the answer by keyboard, and words every ending', async () => {
    const scenario = await home();
    const { page } = scenario;
    const id = await ask(scenario, 'Grave a minuta e avise o cliente');
    const request = (confirmationId: string, tool: string, summary: Record<string, unknown>) =>
      harness.service.chat.emit('chat:confirm_request', {
        conversation_id: id,
        confirmation_id: confirmationId,
        tool,
        summary,
      });
    const card = page.locator('.qm-confirmation');
    const outcome = () => card.locator('.qm-confirmation-outcome').textContent();

    request('c-file', 'gerar_artefato', { filename: 'minuta.docx', format: 'docx', size_bytes: 1234567 });
    await card.waitFor(POLL);
    expect(await card.locator('h4').textContent()).toBe('Confirmar gravação de arquivo');
    expect(await card.locator('dd').allTextContents()).toEqual(['minuta.docx', 'docx · 1.234.567 bytes']);
    expect(await card.locator('.qm-confirmation-note').textContent()).toBe('Nada parte sem a sua aprovação.');
    // The empty answer waits behind the card; the follow-up composer stays open and the turn can be cancelled.
    expect(await page.locator('.qm-answer[data-answer="streaming"]').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Cancelar resposta' }).count()).toBe(1);
    expect(await page.locator('.qm-composer-help').textContent()).toBe(
      'A resposta é fundamentada em fontes citadas — revise antes de usar.',
    );
    expect(await seriousViolations(page, '.qm-main')).toEqual([]);
    await page.getByRole('button', { name: 'Aprovar gravação' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(outcome, POLL).toBe('Gravação aprovada — o arquivo está entrando no caso.');
    expect(harness.service.chat.receivedOf('chat:confirm_response').at(-1)).toEqual({
      conversation_id: id,
      confirmation_id: 'c-file',
      approved: true,
    });

    request('c-event', 'criar_evento', { title: 'Audiência de conciliação' });
    await expect.poll(() => card.locator('h4').textContent(), POLL).toBe('Confirmar criação de evento');
    expect(await card.locator('dd').allTextContents()).toEqual(['Audiência de conciliação', '—']);
    await page.getByRole('button', { name: 'Recusar criação' }).focus();
    await page.keyboard.press('Space');
    await expect.poll(outcome, POLL).toBe('Criação recusada — nada foi criado.');
    expect(harness.service.chat.receivedOf('chat:confirm_response').at(-1)?.approved).toBe(false);

    request('c-mail', 'enviar_email', { to: ['cliente@exemplo.com.br'], subject: 'Prazo' });
    await expect.poll(() => card.locator('h4').textContent(), POLL).toBe('Confirmar envio de e-mail');
    expect(await card.locator('dd').allTextContents()).toEqual(['cliente@exemplo.com.br', 'Prazo']);
    harness.service.chat.emit('chat:error', { conversation_id: id, code: 'confirmation_expired', message: 'Expirou.' });
    await expect.poll(outcome, POLL).toBe('A confirmação expirou — nada foi enviado.');

    request('c-mail-2', 'enviar_email', { to: [], subject: '' });
    await expect.poll(() => card.locator('.qm-confirmation-note').count(), POLL).toBe(1);
    harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'cancelled' });
    await expect.poll(outcome, POLL).toBe('Confirmação cancelada — nada foi enviado.');
    await scenario.close();
  });
});
