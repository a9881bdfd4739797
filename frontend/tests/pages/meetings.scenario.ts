// Meetings in Chromium against the fake program library and the fake service: the in-call panel from start to the
// minutes, one minutes run whatever the order of the stop's answer and the recorder's event, the notices of a silent
// meeting, a failed recording and failed minutes; the Reuniões screen over a large library (rename, edit as a new
// version, exports, case link and ingestion, deletion behind its confirmation); what the lawyer typed or opened while
// the program was slow or refused; and the plain browser's texts.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Minutes } from '../../main/screens/meetings/meetings-model';
import type { CommandReply } from './harness/fake-bridge';
import { FakeMeetings, fakeMeeting, fakeSegments, type StopPlan } from './harness/fake-meetings';
import { PILOT_CASE } from './harness/fake-service-state';
import { openMainPage } from './harness/flows';
import { PagesHarness, type Scenario } from './harness/index';
import { gate } from './harness/late-answers';

const POLL = { timeout: 20_000 };
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

// The meetings surfaces only: the frame around them is held to the same check by its own scenarios.
const MEETINGS_REGIONS = ['.qm-call-panel', '.qm-call-launcher', '.qm-page[data-view="reunioes"]', '.qm-meetings-backdrop'];

async function seriousViolations(page: Page, regions = MEETINGS_REGIONS): Promise<string[]> {
  await page.addScriptTag({ content: AXE_SOURCE });
  return page.evaluate(async (regions) => {
    type Result = { violations: { id: string; impact: string; nodes: { target: string[] }[] }[] };
    const axe = (window as unknown as { axe: { run(context: unknown): Promise<Result> } }).axe;
    const include = regions.filter((selector) => document.querySelector(selector) !== null).map((selector) => [selector]);
    const result = await axe.run({ include });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, regions);
}

async function openWith(meetings: FakeMeetings): Promise<Scenario> {
  const scenario = await openMainPage(harness, { bridge: meetings.table() });
  await scenario.page.locator('.qm-shell').waitFor(POLL);
  return scenario;
}

const panel = (page: Page) => page.getByRole('dialog', { name: 'Assistente Quilla' });

/** Opens Reuniões over a library holding one meeting with these segments (and minutes), and that meeting's detail. */
async function openMeetingDetail(id: string, title: string, said: Parameters<typeof fakeSegments>[1], minutes: Minutes[] = []) {
  const meetings = new FakeMeetings().add(fakeMeeting({ id, title, startedAt: '2025-03-12T16:45:00Z' }), fakeSegments(id, said), minutes);
  const scenario = await openWith(meetings);
  const shown = title || '2025-03-12 16:45';
  await scenario.page.locator('.qm-nav-item[data-view="reunioes"]').click();
  await scenario.page.getByRole('list', { name: 'Reuniões gravadas' }).getByText(shown).click();
  return { scenario, meetings, detail: scenario.page.getByRole('article', { name: shown }) };
}

/** The meetings library's own answer to `command`, given only once the returned gate opens. */
function heldCommand(meetings: FakeMeetings, command: string) {
  const own = meetings.table()[command] as Exclude<CommandReply, { value: unknown } | { error: unknown } | { hang: true }>;
  const opening = gate();
  const reply: CommandReply = async (payload, context) => {
    await opening.passed;
    return own(payload, context);
  };
  return { reply, open: opening.open };
}

/** Opens the panel, records a meeting in which `heard` is said, and presses stop. */
async function recordAndStop(scenario: Scenario, meetings: FakeMeetings, heard: FakeMeetings['heard'], title = '') {
  const { page } = scenario;
  await page.keyboard.press('Alt+Space');
  await panel(page).getByRole('button', { name: 'Iniciar captura' }).waitFor(POLL);
  await panel(page).getByPlaceholder('Título da reunião (opcional)').fill(title);
  await panel(page).getByRole('button', { name: 'Iniciar captura' }).click();
  await panel(page).getByText('Gravando', { exact: true }).waitFor(POLL);
  meetings.heard = heard;
  let at = 0;
  for (const [speaker, text] of heard) {
    await meetings.say(page, speaker, text, at);
    at += 4000;
  }
  await panel(page).getByRole('button', { name: 'Encerrar e gerar ata' }).click();
}

const minutesRuns = () => harness.service.requestsOf('generateMeetingMinutes').length;

describe('in-call panel', () => {
  it('records with live lines, stops, writes the minutes once and opens them in Reuniões', async () => {
    const meetings = new FakeMeetings();
    const scenario = await openWith(meetings);
    const { page } = scenario;
    // Closed, the panel is a round launcher.
    await page.getByRole('button', { name: 'Abrir assistente Quilla (⌥ Espaço)' }).click();
    await panel(page).getByRole('button', { name: 'Iniciar captura' }).waitFor(POLL);
    expect(await seriousViolations(page)).toEqual([]);
    await page.keyboard.press('Escape');
    expect(await panel(page).count()).toBe(0);

    await page.keyboard.press('Alt+Space');
    await panel(page).getByPlaceholder('Título da reunião (opcional)').fill('  Alinhamento com o cliente ');
    await panel(page).getByRole('button', { name: 'Iniciar captura' }).click();
    await panel(page).getByText('Ouvindo… a transcrição aparece aqui.').waitFor(POLL);
    expect(scenario.bridge.callsOf('meetings_start').map((c) => c.payload)).toEqual([{ title: 'Alinhamento com o cliente' }]);
    await meetings.say(page, 'eu', 'Bom dia, vamos revisar o contrato.', 0);
    await meetings.say(page, 'incerto', 'Sim, e o prazo também.', 65_000);
    const live = panel(page).getByRole('list', { name: 'Transcrição ao vivo' });
    await expect.poll(() => live.locator('li:not([aria-hidden])').allTextContents(), POLL).toEqual([
      'Bom dia,',
      '[00:00] Eu (microfone): Bom dia, vamos revisar o contrato.',
      'Sim, e o',
      '[01:05] Incerto (sobreposição): ≈ Sim, e o prazo também.',
    ]);
    expect(await live.locator('em').count()).toBe(2);
    expect(await seriousViolations(page)).toEqual([]);

    meetings.heard = [
      ['eu', 'Bom dia, vamos revisar o contrato.'],
      ['remoto', 'Combinado, envio a minuta amanhã.'],
    ];
    const release = meetings.holdStop();
    await panel(page).getByRole('button', { name: 'Encerrar e gerar ata' }).click();
    await panel(page).getByText('Finalizando a transcrição e gerando a ata…').waitFor(POLL);
    release();
    await panel(page).getByText('Ata pronta').waitFor(POLL);
    expect(await panel(page).getByText('Alinhamento com o cliente').count()).toBe(1);
    expect(minutesRuns()).toBe(1);
    expect(JSON.parse(harness.service.requestsOf('generateMeetingMinutes')[0]!.body)).toMatchObject({
      meetingId: 'rec-1',
      title: 'Alinhamento com o cliente',
      durationMs: 12_000,
      segments: [
        { startMs: 0, endMs: 3500, speaker: 'Eu (microfone)', text: 'Bom dia, vamos revisar o contrato.', uncertain: false },
        { startMs: 4000, endMs: 7500, speaker: 'Remoto (sistema)', text: 'Combinado, envio a minuta amanhã.', uncertain: false },
      ],
    });
    expect(meetings.library.get('rec-1')?.minutes.map((m) => m.edited)).toEqual([false]);

    await panel(page).getByRole('button', { name: 'Ver em Reuniões' }).click();
    expect(await panel(page).count()).toBe(0);
    const detail = page.getByRole('article', { name: 'Alinhamento com o cliente' });
    await detail.getByText('Ata · v1').waitFor(POLL);
    expect(await page.locator('.qm-topbar-label').textContent()).toBe('Reuniões');
    await scenario.close();
  });

  it.each<[string, StopPlan['stateEvent'], boolean]>([
    ['the state event before the stop answers', 'before', false],
    ['the state event after the stop answers', 'after', false],
    ['the state event while the answer is held back', 'before', true],
  ])('one minutes run: %s', async (_name, stateEvent, hold) => {
    const meetings = new FakeMeetings();
    meetings.stopPlan = { status: 'processing', stateEvent };
    const scenario = await openWith(meetings);
    const release = hold ? meetings.holdStop() : () => {};
    await recordAndStop(scenario, meetings, [['eu', 'Uma frase qualquer.']]);
    if (hold) await expect.poll(minutesRuns, POLL).toBe(1);
    release();
    await panel(scenario.page).getByText('Ata pronta').waitFor(POLL);
    expect(minutesRuns()).toBe(1);
    expect(meetings.library.get('rec-1')?.minutes).toHaveLength(1);
    await scenario.close();
  });

  it.each<[string, StopPlan, FakeMeetings['heard']]>([
    ['the recorder says nothing was said', { status: 'ready', stateEvent: 'after' }, []],
    ['the transcript turns out empty', { status: 'processing', stateEvent: 'before' }, []],
  ])('a silent meeting: %s', async (_name, plan, heard) => {
    const meetings = new FakeMeetings();
    meetings.stopPlan = plan;
    const scenario = await openWith(meetings);
    await recordAndStop(scenario, meetings, heard);
    await expect
      .poll(() => panel(scenario.page).getByRole('status').textContent(), POLL)
      .toBe('Reunião encerrada — nada foi dito, nenhuma ata a gerar.');
    expect(minutesRuns()).toBe(0);
    await panel(scenario.page).getByRole('button', { name: 'Iniciar captura' }).waitFor(POLL);
    await scenario.close();
  });

  it('a failed recording keeps the partial audio and says so; its detail has no player', async () => {
    const meetings = new FakeMeetings();
    meetings.stopPlan = { status: 'error', stateEvent: 'before', detail: 'o microfone foi desconectado' };
    const scenario = await openWith(meetings);
    const { page } = scenario;
    await recordAndStop(scenario, meetings, [['eu', 'Começamos.']]);
    await expect
      .poll(() => panel(page).getByRole('status').textContent(), POLL)
      .toBe('A gravação falhou: o microfone foi desconectado. O áudio parcial permanece na biblioteca.');
    expect(minutesRuns()).toBe(0);
    await page.keyboard.press('Escape');
    await page.locator('.qm-nav-item[data-view="reunioes"]').click();
    await page.getByRole('list', { name: 'Reuniões gravadas' }).locator('button', { hasText: 'erro' }).click();
    await page.getByText('Esta reunião falhou ao gravar; nenhum artefato foi produzido.').waitFor(POLL);
    expect(await page.getByText('O áudio desta reunião não pôde ser aberto.').count()).toBe(0);
    expect(await page.locator('.qm-player').count()).toBe(0);
    await scenario.close();
  });

  it('failed minutes keep the transcript and say where to try again', async () => {
    const meetings = new FakeMeetings();
    const scenario = await openWith(meetings);
    harness.service.answer('generateMeetingMinutes', { status: 503, body: { code: 'unavailable', message: 'serviço indisponível' } });
    await recordAndStop(scenario, meetings, [['eu', 'Precisamos da ata.']]);
    await expect
      .poll(() => panel(scenario.page).getByRole('status').textContent(), POLL)
      .toBe('A ata automática não pôde ser gerada: serviço indisponível. A transcrição está salva — gere a ata em Reuniões.');
    expect(meetings.library.get('rec-1')?.segments).toHaveLength(1);
    expect(meetings.library.get('rec-1')?.minutes).toEqual([]);
    await scenario.close();
  });

  it.each([
    ['absent', 'Baixar modelo de transcrição'],
    ['verificando', 'O gravador não está disponível: O modelo local de transcrição não está instalado nesta máquina.'],
  ])('with the model %s and the recorder unavailable, shows %j', async (state, shown) => {
    const meetings = new FakeMeetings();
    meetings.model = { state, bytesDone: 0, bytesTotal: 0, error: null };
    // No download starts at sign-in here, so the model stays as it is.
    const scenario = await openMainPage(harness, { bridge: { ...meetings.table(), meetings_model_provision: { value: null } } });
    await scenario.page.locator('.qm-shell').waitFor(POLL);
    await scenario.page.keyboard.press('Alt+Space');
    await panel(scenario.page).getByText(shown, { exact: true }).waitFor(POLL);
    await scenario.close();
  });

  it('follows the model download the start-up began, and offers it again after each failure', async () => {
    const meetings = new FakeMeetings();
    meetings.model = { state: 'absent', bytesDone: 0, bytesTotal: 0, error: null };
    const scenario = await openWith(meetings);
    const { page, bridge } = scenario;
    // Signed in, the page asked for the model in the background.
    await expect.poll(() => bridge.callsOf('meetings_model_provision').length, POLL).toBe(1);
    await page.keyboard.press('Alt+Space');
    await panel(page).getByText('Baixando o modelo de transcrição…').waitFor(POLL);
    await panel(page).getByText('0 MB de 890 MB').waitFor(POLL);
    await bridge.waitForListener('meetings://model-progress');
    await bridge.emit(page, 'meetings://model-progress', { ...meetings.model, bytesDone: 123_456_789 });
    await panel(page).getByText('123.5 MB de 890 MB').waitFor(POLL);
    expect(await panel(page).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('14');
    expect(await panel(page).locator('.qm-progress-percent').textContent()).toBe('14%');
    expect(await seriousViolations(page)).toEqual([]);

    // The program's reason is shown whole, on the panel and on the Reuniões screen alike, and goes to the console.
    const reason = 'a API do Hugging Face não respondeu (Could not resolve host: huggingface.co)';
    const shown = `O download do modelo falhou: ${reason} — ele retoma de onde parou.`;
    meetings.model = { state: 'error', bytesDone: 123_456_789, bytesTotal: 890_000_000, error: reason };
    await bridge.emit(page, 'meetings://model-progress', meetings.model);
    await panel(page).getByText(shown, { exact: true }).waitFor(POLL);
    await page.locator('.qm-nav-item[data-view="reunioes"]').click();
    const card = page.locator('.qm-meetings-model');
    await expect.poll(() => card.locator('p').textContent(), POLL).toBe(shown);
    expect(scenario.consoleMessages.some((line) => line.includes(reason))).toBe(true);
    await panel(page).getByRole('button', { name: 'Tentar de novo' }).click();
    await panel(page).getByText('Baixando o modelo de transcrição…').waitFor(POLL);
    expect(bridge.callsOf('meetings_model_provision')).toHaveLength(2);

    // A hub that serves another file than its listing fails every try alike until it changes: no resume is
    // promised there. The retry stays all the same, since once the hub changes the file or the listing a try gets
    // through.
    const longer =
      'model.bin chegou maior que o listado (pelo menos 2000000/1999900 bytes): o Hugging Face serve um arquivo diferente da lista deste snapshot';
    const noResume = `O download do modelo falhou: ${longer} — tentar de novo não adianta enquanto o Hugging Face não mudar o arquivo ou a lista.`;
    meetings.model = { state: 'error', bytesDone: 0, bytesTotal: 890_000_000, error: longer, errorCode: 'listing_mismatch' };
    await bridge.emit(page, 'meetings://model-progress', meetings.model);
    await panel(page).getByText(noResume, { exact: true }).waitFor(POLL);
    await expect.poll(() => card.locator('p').textContent(), POLL).toBe(noResume);
    expect(await page.getByText('retoma de onde parou').count()).toBe(0);
    await card.getByRole('button', { name: 'Tentar de novo' }).click();
    await card.getByText(/^Baixando o modelo local…/).waitFor(POLL);
    expect(bridge.callsOf('meetings_model_provision')).toHaveLength(3);
    await scenario.close();
  });
});

describe('Reuniões screen', () => {
  function libraryWithDetail(): FakeMeetings {
    const meetings = new FakeMeetings().seedMany(2_000);
    meetings.add(
      fakeMeeting({ id: 'm-case', title: 'Reunião de estratégia — Silva', startedAt: '2025-03-11T09:00:00Z', durationMs: 754_000 }),
      fakeSegments('m-case', [
        ['eu', 'Vamos definir a estratégia da contestação.'],
        ['remoto', 'Concordo, e precisamos do laudo.'],
        ['incerto', 'O perito entrega na sexta.'],
      ]),
      [{ version: 1, markdown: '# Ata\n\n- Estratégia definida.', createdAt: '2025-03-11T10:00:00Z', edited: false }],
    );
    return meetings;
  }

  it('windows a library of 2,000 meetings and works on the one selected', async () => {
    const meetings = libraryWithDetail();
    const scenario = await openWith(meetings);
    const { page } = scenario;
    const cases = harness.service.state.cases;
    cases.push({ ...cases[0]!, id: PILOT_CASE, title: 'Caso piloto — Silva' });
    await page.locator('.qm-nav-item[data-view="reunioes"]').click();
    const list = page.getByRole('list', { name: 'Reuniões gravadas' });
    await list.locator('li').first().waitFor(POLL);
    const drawn = await list.locator('li').count();
    expect(drawn).toBeGreaterThan(3);
    expect(drawn).toBeLessThan(80);
    expect(await list.locator('li').first().getAttribute('aria-setsize')).toBe('2001');
    expect(await list.locator('li').first().textContent()).toBe('Reunião de estratégia — Silvapronta · 12:34');
    // Scrolled to the end, the oldest meeting is drawn.
    await page.locator('.qm-meetings-list').evaluate((element) => (element.scrollTop = element.scrollHeight));
    await list.getByText('Reunião 1', { exact: true }).waitFor(POLL);

    await page.locator('.qm-meetings-list').evaluate((element) => (element.scrollTop = 0));
    await list.getByRole('button', { name: /^Reunião de estratégia/ }).click();
    const detail = page.getByRole('article', { name: 'Reunião de estratégia — Silva' });
    // Every refresh carries the whole library through the fake bridge, which takes its time on a busy machine.
    await detail.getByText('Ata · v1').waitFor({ timeout: 60_000 });
    // The player reads the recording through the program's asset protocol, which Chromium does not have: the
    // screen says the audio could not be opened and works on (the desktop tests play it in the real program).
    await detail.getByText('O áudio desta reunião não pôde ser aberto.').waitFor(POLL);
    expect(await seriousViolations(page)).toEqual([]);

    // Renaming: a blank field does nothing; a name shows in the rows and the transcript after the refresh.
    await detail.getByRole('button', { name: 'Renomear falante' }).nth(1).click();
    expect(scenario.bridge.callsOf('meetings_rename_speaker')).toEqual([]);
    await detail.getByLabel('Novo nome para Remoto (sistema)').fill('  Dr. Paulo Lima ');
    await detail.getByRole('button', { name: 'Renomear falante' }).nth(1).click();
    await detail.getByText('Dr. Paulo Lima:').waitFor(POLL);
    expect(meetings.library.get('m-case')?.speakers).toEqual({ remoto: 'Dr. Paulo Lima' });
    expect(await detail.getByLabel('Novo nome para Dr. Paulo Lima').inputValue()).toBe('');

    // The transcript as a text file.
    const [transcript] = await Promise.all([
      page.waitForEvent('download'),
      detail.getByRole('button', { name: 'Baixar transcrição' }).click(),
    ]);
    expect(transcript.suggestedFilename()).toBe('transcricao-Reunião de estratégia — Silva.txt');
    expect(readFileSync(await transcript.path(), 'utf8')).toBe(
      [
        'Transcrição — Reunião de estratégia — Silva',
        'Início: 2025-03-11T09:00:00Z',
        'Duração: 12:34',
        '',
        '[00:00] Eu (microfone): Vamos definir a estratégia da contestação.',
        '[00:04] Dr. Paulo Lima: Concordo, e precisamos do laudo.',
        '[00:08] Incerto (sobreposição): ≈ O perito entrega na sexta.',
      ].join('\n'),
    );

    // Editing the minutes saves a new, edited version; a refresh of the same version keeps unsaved text.
    const editor = detail.getByLabel('Texto da ata');
    await editor.fill('# Ata\n\n- Estratégia definida.\n- Laudo até sexta.');
    await detail.getByLabel('Caso da reunião').selectOption(PILOT_CASE);
    await detail.getByRole('button', { name: 'Associar' }).click();
    await expect.poll(() => meetings.library.get('m-case')?.meeting.caseId, POLL).toBe(PILOT_CASE);
    expect(await editor.inputValue()).toBe('# Ata\n\n- Estratégia definida.\n- Laudo até sexta.');
    await detail.getByRole('button', { name: 'Salvar edição da ata' }).click();
    await detail.getByText('Ata · v2 (editada)').waitFor(POLL);
    expect(meetings.library.get('m-case')?.minutes.at(-1)).toMatchObject({ version: 2, edited: true });
    expect(await detail.getByRole('button', { name: 'Salvar edição da ata' }).count()).toBe(0);

    // Exports: Markdown locally, DOCX through the service.
    const [markdown] = await Promise.all([
      page.waitForEvent('download'),
      detail.getByRole('button', { name: 'Exportar Markdown' }).click(),
    ]);
    expect(markdown.suggestedFilename()).toBe('ata-Reunião de estratégia — Silva.md');
    const [docx] = await Promise.all([page.waitForEvent('download'), detail.getByRole('button', { name: 'DOCX' }).click()]);
    expect(docx.suggestedFilename()).toBe('ata-Reunião de estratégia — Silva.docx');
    expect(readFileSync(await docx.path(), 'utf8')).toBe('docx:# Ata\n\n- Estratégia definida.\n- Laudo até sexta.');
    expect(JSON.parse(harness.service.requestsOf('exportMeetingMinutes')[0]!.body)).toEqual({
      markdown: '# Ata\n\n- Estratégia definida.\n- Laudo até sexta.',
      filename: 'ata-Reunião de estratégia — Silva',
      format: 'docx',
    });

    // Ingestion into the case: the saved minutes as a Markdown document of the case. When the program cannot record
    // it the first time, trying again records the document already sent instead of sending the minutes twice.
    const marking = meetings.table().meetings_mark_ingested!;
    scenario.bridge.on({ meetings_mark_ingested: { error: 'banco de dados ocupado' } });
    await detail.getByRole('button', { name: 'Ingerir na memória do caso' }).click();
    await expect.poll(() => scenario.bridge.callsOf('meetings_mark_ingested').length, POLL).toBe(1);
    scenario.bridge.on({ meetings_mark_ingested: marking });
    await detail.getByRole('button', { name: 'Ingerir na memória do caso' }).click();
    await detail.getByText('ata na memória do caso ✓').waitFor(POLL);
    expect(harness.service.requestsOf('requestUploadCredential')).toHaveLength(1);
    const [failed, recorded] = scenario.bridge.callsOf('meetings_mark_ingested').map((c) => c.payload);
    expect(recorded).toEqual(failed);
    const ingested = meetings.library.get('m-case')?.meeting.ingestedDocumentId ?? '';
    expect(harness.service.state.credentials.get(ingested)?.filename).toBe('ata-reuniao-2025-03-11.md');

    // Deletion asks first; cancelling keeps the meeting.
    await detail.getByRole('button', { name: 'Apagar reunião' }).click();
    const confirm = page.getByRole('alertdialog');
    expect(await confirm.textContent()).toContain(
      'Apagar a reunião, o áudio local e a ata? A ingestão anterior permanece nos documentos do caso até ser apagada lá.',
    );
    // The page under the backdrop is dimmed on purpose; the dialog itself is what must read well.
    expect(await seriousViolations(page, ['.qm-meetings-backdrop'])).toEqual([]);
    await confirm.getByRole('button', { name: 'Cancelar' }).click();
    expect(scenario.bridge.callsOf('meetings_delete')).toEqual([]);
    await detail.getByRole('button', { name: 'Apagar reunião' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Apagar' }).click();
    await page.getByText('Selecione uma reunião').waitFor(POLL);
    expect(meetings.library.has('m-case')).toBe(false);
    await expect.poll(() => list.locator('li').first().getAttribute('aria-setsize'), POLL).toBe('2000');
    await scenario.close();
  }, 180_000);

  it('generates minutes by hand for a meeting without them, and exports nothing before', async () => {
    const { scenario, detail } = await openMeetingDetail('m-new', '', [['eu', 'Reunião curta.']]);
    await detail.getByText('A ata resume a transcrição em tópicos, decisões e ações.').waitFor(POLL);
    expect(await detail.getByRole('button', { name: 'DOCX' }).isDisabled()).toBe(true);
    expect(await detail.getByRole('button', { name: 'PDF' }).isDisabled()).toBe(true);
    await detail.getByRole('button', { name: 'Exportar Markdown' }).click();
    await detail.getByRole('button', { name: 'Gerar ata' }).click();
    await detail.getByText('Ata · v1').waitFor(POLL);
    expect(await detail.getByRole('button', { name: 'Regerar ata' }).count()).toBe(1);
    expect(await detail.getByLabel('Texto da ata').inputValue()).toBe('# \n\n- Eu (microfone): Reunião curta.\n');
    expect(minutesRuns()).toBe(1);
    await scenario.close();
  });

  it('names a speaker whose key an object inherits by that key, with an empty rename field', async () => {
    const { scenario, detail } = await openMeetingDetail('m-odd', 'Falantes', [
      ['constructor', 'Primeira fala.'],
      ['toString', 'Segunda fala.'],
    ]);
    await detail.getByText('Primeira fala.').waitFor(POLL);
    expect(await detail.locator('.qm-meetings-speaker-name').allTextContents()).toEqual(['constructor', 'toString']);
    for (const key of ['constructor', 'toString']) expect(await detail.getByLabel(`Novo nome para ${key}`).inputValue()).toBe('');
    await scenario.close();
  });
});

describe('while the program is slow or refuses', () => {
  it.each([
    ['the panel', 'Título da reunião (opcional)', 'Iniciar captura'],
    ['the Reuniões screen', 'Título da reunião', 'Gravar reunião'],
  ])('%s keeps a title whose recording was refused, and empties it once one starts', async (where, label, button) => {
    const meetings = new FakeMeetings();
    const scenario = await openWith(meetings);
    const { page, bridge } = scenario;
    if (where === 'the panel') await page.keyboard.press('Alt+Space');
    else await page.locator('.qm-nav-item[data-view="reunioes"]').click();
    const surface = where === 'the panel' ? panel(page) : page.locator('.qm-page[data-view="reunioes"]');
    const field = surface.getByLabel(label, { exact: true });
    bridge.on({ meetings_start: { error: 'o microfone está em uso por outro aplicativo' } });
    await field.fill('Audiência de conciliação');
    await surface.getByRole('button', { name: button }).click();
    await surface.getByRole('status').getByText('o microfone está em uso por outro aplicativo').waitFor(POLL);
    expect(await field.inputValue()).toBe('Audiência de conciliação');

    bridge.on({ meetings_start: meetings.table().meetings_start! });
    await surface.getByRole('button', { name: button }).click();
    await expect.poll(() => meetings.library.get('rec-1')?.meeting.title, POLL).toBe('Audiência de conciliação');
    // The panel shows the recording instead of its field; the screen keeps the field, emptied.
    if (where === 'the Reuniões screen') await expect.poll(() => field.inputValue(), POLL).toBe('');
    await scenario.close();
  });

  it('keeps a refused speaker name, and the minutes typed while a save was on its way', async () => {
    const minutes: Minutes[] = [{ version: 1, markdown: '# Ata', createdAt: '2025-03-12T17:00:00Z', edited: false }];
    const { scenario, meetings, detail } = await openMeetingDetail('m-slow', 'Reunião lenta', [['eu', 'Bom dia.']], minutes);
    const { bridge } = scenario;
    const speaker = detail.getByLabel('Novo nome para Eu (microfone)');
    bridge.on({ meetings_rename_speaker: { error: 'banco de dados ocupado' } });
    await speaker.fill('Dra. Ana Souza');
    await detail.getByRole('button', { name: 'Renomear falante' }).click();
    await scenario.page.locator('.qm-meetings-notice').getByText('banco de dados ocupado').waitFor(POLL);
    expect(await speaker.inputValue()).toBe('Dra. Ana Souza');

    const save = heldCommand(meetings, 'meetings_save_minutes');
    bridge.on({ meetings_save_minutes: save.reply });
    const editor = detail.getByLabel('Texto da ata');
    await editor.fill('# Ata\n\n- Proposta aceita.');
    await detail.getByRole('button', { name: 'Salvar edição da ata' }).click();
    await expect.poll(() => bridge.callsOf('meetings_save_minutes').length, POLL).toBe(1);
    await editor.fill('# Ata\n\n- Proposta aceita.\n- Prazo de 15 dias.');
    save.open();
    await detail.getByText('Ata · v2 (editada)').waitFor(POLL);
    expect(meetings.library.get('m-slow')?.minutes.at(-1)?.markdown).toBe('# Ata\n\n- Proposta aceita.');
    expect(await editor.inputValue()).toBe('# Ata\n\n- Proposta aceita.\n- Prazo de 15 dias.');
    expect(await detail.getByRole('button', { name: 'Salvar edição da ata' }).count()).toBe(1);
    await scenario.close();
  });

  it('leaves open the meeting chosen while another one was being deleted', async () => {
    const meetings = new FakeMeetings()
      .add(fakeMeeting({ id: 'm-old', title: 'Reunião antiga', startedAt: '2025-03-01T10:00:00Z' }))
      .add(fakeMeeting({ id: 'm-new', title: 'Reunião nova', startedAt: '2025-03-02T10:00:00Z' }));
    const scenario = await openWith(meetings);
    const { page, bridge } = scenario;
    const deletion = heldCommand(meetings, 'meetings_delete');
    bridge.on({ meetings_delete: deletion.reply });
    await page.locator('.qm-nav-item[data-view="reunioes"]').click();
    const list = page.getByRole('list', { name: 'Reuniões gravadas' });
    await list.getByText('Reunião antiga').click();
    await page.getByRole('article', { name: 'Reunião antiga' }).getByRole('button', { name: 'Apagar reunião' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Apagar' }).click();
    await expect.poll(() => bridge.callsOf('meetings_delete').length, POLL).toBe(1);
    await list.getByText('Reunião nova').click();
    await page.getByRole('article', { name: 'Reunião nova' }).waitFor(POLL);
    deletion.open();
    await expect.poll(() => list.locator('li').first().getAttribute('aria-setsize'), POLL).toBe('1');
    expect(meetings.library.has('m-old')).toBe(false);
    await page.getByRole('article', { name: 'Reunião nova' }).waitFor(POLL);
    expect(await page.getByText('Selecione uma reunião').count()).toBe(0);
    await scenario.close();
  });
});

describe('in a plain browser', () => {
  it('the panel and the screen show only the desktop-only texts', async () => {
    const scenario = await openMainPage(harness, { bridge: null });
    const { page } = scenario;
    await page.locator('.qm-shell').waitFor(POLL);
    await page.keyboard.press('Alt+Space');
    await panel(page).getByText('A captura de áudio acontece no app de desktop.').waitFor(POLL);
    expect(await panel(page).textContent()).toContain(
      'No navegador nenhuma reunião é gravada ou transcrita — abra o Quillmora no desktop para usar o assistente em call.',
    );
    await page.keyboard.press('Escape');
    await page.locator('.qm-nav-item[data-view="reunioes"]').click();
    await page.getByText('Reuniões é uma capacidade do app de desktop').waitFor(POLL);
    expect(await page.locator('.qm-page-body').textContent()).toContain(
      'A gravação de microfone e áudio do sistema acontece na máquina do advogado; abra o Quillmora para registrar uma reunião.',
    );
    expect(await seriousViolations(page)).toEqual([]);
    await scenario.close();
  });
});
