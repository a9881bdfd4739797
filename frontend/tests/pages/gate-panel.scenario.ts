// The gate panel in Chromium: Firebase sign-in against the fake auth, the service reads against the fake service,
// the probes, the channel keeper and the browser bridge against the fake shell.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { pauseClockSoon } from './harness/flows';
import { PagesHarness, type BridgeTable, type CommandReply, type Scenario } from './harness';
import { gate, heldOnce, openAndHandled } from './harness/late-answers';

const BRIDGE_REFUSAL = 'A ponte local do navegador ainda não está disponível nesta plataforma.';
const CHANNEL_URL = 'ws://api.quillmora.test/desktop/channel';
const PARTIAL = 'gate://transcription/partial';

const CATALOGUE = [
  { capability: 'microphone', label: 'Microfone', command: 'gate_microphone_probe' },
  { capability: 'system_audio', label: 'Áudio do sistema', command: 'gate_system_audio_probe' },
  { capability: 'overlay', label: 'Overlay', command: 'gate_overlay_probe' },
  { capability: 'transcription', label: 'Transcrição', command: 'gate_transcription_probe' },
  { capability: 'shortcuts', label: 'Atalhos', command: 'gate_shortcut_probe' },
];

const report = (capability: string, outcome: string, evidence: string, audioPath: string | null = null) => ({
  value: { platform: 'other', capability, outcome, evidence, audioPath, recordedAt: '2026-12-14T08:00:00Z' },
});

function gateShell(extra: Record<string, CommandReply> = {}): BridgeTable {
  return {
    gate_probe_catalog: { value: CATALOGUE },
    gate_audio_dir: { value: '/home/ana/.local/share/quillmora/gate-audio' },
    computer_channel_start: { value: null },
    computer_channel_stop: { value: null },
    computer_browser_bridge_start: { error: BRIDGE_REFUSAL },
    computer_browser_register: { error: BRIDGE_REFUSAL },
    computer_browser_bridge_stop: { error: BRIDGE_REFUSAL },
    ...extra,
  };
}

let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});

afterAll(async () => {
  await harness?.stop();
});

const text = (page: Page, selector: string) => page.locator(selector).innerText();
const visible = (page: Page, selector: string) => page.locator(selector).isVisible();
const settle = (ms = 150) => new Promise((resolve) => setTimeout(resolve, ms));

async function openGate(options: { bridge?: BridgeTable; clock?: boolean } = {}): Promise<Scenario> {
  const scenario = await harness.scenario({ bridge: options.bridge ?? gateShell(), label: 'gate-panel', clock: options.clock });
  await scenario.goto('gate.html');
  await expect.poll(() => text(scenario.page, '#probe-status')).not.toBe('');
  // The organisation line leaves its first "—" once the persisted session has been restored and applied.
  await expect.poll(() => text(scenario.page, '#organization-status')).not.toBe('—');
  return scenario;
}

async function signInAnonymously(page: Page): Promise<void> {
  await page.click('#sign-in-anonymous');
  expect(await text(page, '#session-summary')).toBe('Autenticando…');
  await expect.poll(() => text(page, '#session-summary')).not.toBe('Autenticando…');
}

function probe(page: Page, label: string) {
  return page.locator('#probe-list li', { has: page.locator('strong', { hasText: label }) });
}

describe('gate panel', () => {
  it('signs in, reads the organisation, keeps the channel with the ID token, and leaves with a sign-out in another window', async () => {
    const s = await openGate();
    const account = harness.auth.addAccount('ana@escritorio.adv.br', 'senha-certa');
    const { page } = s;
    expect(await text(page, '#session-summary')).toBe('Sem sessão.');
    expect(await text(page, '#organization-status')).toBe('Entre para ler o dado.');
    expect(harness.service.requests).toEqual([]);
    // Without a session the panel makes sure no channel of an earlier panel is left running.
    expect(s.bridge.callsOf('computer_channel_stop')).toHaveLength(1);

    // A malformed address still goes to Firebase as typed and gets the panel's own line, not a browser bubble.
    await page.fill('#email', 'ana');
    await page.fill('#password', 'x');
    await page.click('#sign-in');
    await expect.poll(() => text(page, '#session-summary')).toBe('Não foi possível autenticar. Confira as credenciais.');
    expect(harness.auth.callsOf('signInWithPassword').map((call) => call.body)).toMatchObject([
      { email: 'ana', password: 'x' },
    ]);

    harness.auth.failNext('signUp', 'ADMIN_ONLY_OPERATION');
    await page.click('#sign-in-anonymous');
    await expect.poll(() => text(page, '#session-summary')).toBe('Não foi possível abrir uma sessão anônima neste projeto.');

    await page.fill('#email', 'ana@escritorio.adv.br');
    await page.fill('#password', 'senha-errada');
    await page.click('#sign-in');
    await expect.poll(() => text(page, '#session-summary')).toBe('Não foi possível autenticar. Confira as credenciais.');
    expect(await visible(page, '#sign-in-form')).toBe(true);

    await page.fill('#password', 'senha-certa');
    await page.press('#password', 'Enter');
    await expect.poll(() => text(page, '#session-summary')).toBe('Sessão: ana@escritorio.adv.br');
    expect(await page.inputValue('#password')).toBe('');
    expect([await visible(page, '#sign-in-form'), await visible(page, '#sign-out')]).toEqual([false, true]);
    await expect.poll(() => text(page, '#organization-status')).toBe('Linha lida da tabela de domínio pela API.');
    expect(await page.locator('#organization dd').allInnerTexts()).toEqual([
      'Escritório Teste',
      'row-1',
      'org-1',
      account.uid,
    ]);
    expect(await text(page, '#lookup-status')).toBe('Informe o número CNJ do processo e consulte a fonte de dados.');
    const [read] = harness.service.requestsTo('GET', '/organizations/current');
    expect(read?.uid).toBe(account.uid);
    expect(read?.headers).toMatchObject({ accept: 'application/json', 'content-type': 'application/json' });

    await expect.poll(() => s.bridge.callsOf('computer_browser_bridge_start').length).toBe(1);
    const starts = s.bridge.callsOf('computer_channel_start');
    expect(starts).toHaveLength(1);
    const start = starts[0]?.payload as { url: string; token: string; devUserId: unknown; devOrganizationId: unknown };
    expect({ ...start, token: harness.auth.verifyIdToken(start.token) }).toEqual({
      url: CHANNEL_URL,
      token: account.uid,
      devUserId: null,
      devOrganizationId: null,
    });

    // A second window of the program shares the persisted user; signing out there ends this panel's session too.
    const other = await s.context.newPage();
    await other.goto(page.url());
    // A fresh page loads Firebase and reads the persisted user first, which takes longer on a busy machine.
    await expect.poll(() => text(other, '#session-summary'), { timeout: 5000 }).toBe('Sessão: ana@escritorio.adv.br');
    const stops = () => s.bridge.callsOf('computer_channel_stop').length;
    const stopsBefore = stops();
    await other.click('#sign-out');
    await expect.poll(() => text(other, '#session-summary')).toBe('Sem sessão.');
    await expect.poll(() => text(page, '#session-summary'), { timeout: 5000 }).toBe('Sem sessão.');
    expect(await visible(page, '#sign-in-form')).toBe(true);
    expect(await text(page, '#organization-status')).toBe('Entre para ler o dado.');
    // Both panels stop their channel: the one that signed out, and this one on hearing of it.
    await expect.poll(stops).toBe(stopsBefore + 2);
    await settle();
    expect(stops()).toBe(stopsBefore + 2);

    // Closing a panel with a session stops its channel as well.
    await page.click('#sign-in-anonymous');
    await expect.poll(() => text(page, '#session-summary')).toMatch(/^Sessão: uid-/);
    await page.close({ runBeforeUnload: true });
    await expect.poll(stops).toBe(stopsBefore + 3);
    await s.close();
  });

  it.each([
    [401, 'Sessão expirada ou inválida. Entre novamente.'],
    [403, 'A sessão não está vinculada a nenhuma organização.'],
    [404, 'Nenhum dado visível nesta organização.'],
    [503, 'Não foi possível falar com o serviço. Verifique a API e a rede.'],
  ])('an organisation read answered %s shows %s', async (status, line) => {
    const s = await openGate();
    harness.service.on('GET /organizations/current', { status, body: { code: `http_${status}` } });
    await signInAnonymously(s.page);
    await expect.poll(() => text(s.page, '#organization-status')).toBe(line);
    expect(await visible(s.page, '#organization')).toBe(false);
    expect(await visible(s.page, '#sign-in-form')).toBe(status === 401);
    // A refused session is dropped by the panel but its channel is left to end by itself.
    expect(s.bridge.callsOf('computer_channel_stop')).toHaveLength(1);
    await s.close();
  });

  it('shows the organisation of the newest read when "Recarregar" was pressed again before an older read answered', async () => {
    const s = await openGate();
    const { page } = s;
    const reads = heldOnce(harness.service.state.handlers.readCurrentOrganization);
    harness.service.answer('readCurrentOrganization', reads.route);
    await signInAnonymously(page);
    await expect.poll(() => text(page, '#organization-status')).toBe('Linha lida da tabela de domínio pela API.');
    const held = reads.hold();
    await page.click('#organization-reload');
    await expect.poll(() => harness.service.requestsTo('GET', '/organizations/current').length).toBe(2);
    harness.service.state.organization = { ...harness.service.state.organization, name: 'Escritório Renomeado' };
    await page.click('#organization-reload');
    await expect.poll(() => page.locator('#organization-name').textContent()).toBe('Escritório Renomeado');
    await openAndHandled(page, held, '/organizations/current');
    expect(await page.locator('#organization-name').textContent()).toBe('Escritório Renomeado');
    expect(await text(page, '#organization-status')).toBe('Linha lida da tabela de domínio pela API.');
    await s.close();
  });

  it('looks a process up as typed, one at a time, and shows service text literally', async () => {
    const s = await openGate();
    const { page } = s;
    await signInAnonymously(page);
    const process = {
      cnj: '00012345620248260100',
      court: 'TJSP',
      courtUnit: null,
      state: 'SP',
      activePoleTitle: 'Maria <b>Souza</b>',
      passivePoleTitle: 'Banco',
      lastMovementDate: '2024-03-07',
      movementCount: 2,
      parties: [{ name: 'Maria <b>Souza</b>', document: null, roles: [{ label: 'Autora', pole: 'ATIVO' }], lawyers: [] }],
      movements: [{ date: '2024-03-07', type: null, content: 'Conclusos', sourceName: 'DJE' }],
    };
    // The answer waits until both the click and Enter are in, so the second ask meets the first still running
    // however slowly the machine types.
    const answering = gate();
    harness.service.answer('lookupProcess', async () => {
      await answering.passed;
      return process;
    });
    await page.fill('#cnj', '0001234-56.2024.8.26.0100');
    await page.click('#lookup');
    await page.locator('#cnj').press('Enter');
    expect(await text(page, '#lookup-status')).toBe('Consultando o processo na fonte de dados…');
    answering.open();
    await expect.poll(() => text(page, '#lookup-status')).toBe('Processo lido pela API, da fonte de dados até aqui.');
    const lookups = harness.service.requestsTo('POST', '/processes/lookup');
    expect(lookups.map((r) => JSON.parse(r.body))).toEqual([{ cnj: '0001234-56.2024.8.26.0100' }]);
    expect(await text(page, '#process-number')).toBe('0001234-56.2024.8.26.0100');
    expect(await text(page, '#process-active-pole')).toBe('Maria <b>Souza</b>');
    expect(await text(page, '#process-unit')).toBe('—');
    expect(await page.locator('#process-parties li').innerText()).toBe('Maria <b>Souza</b> — Autora (polo ativo)');
    expect(await page.locator('#process b').count()).toBe(0);

    for (const [reply, line] of [
      [{ status: 500, body: { code: 'provider_rate_limited' } }, 'Muitas consultas em sequência. Aguarde um momento e tente de novo.'],
      [{ status: 422, body: {} }, 'Número CNJ inválido. Confira os 20 dígitos do processo.'],
      [{ status: 502, text: '<html>bad gateway</html>' }, 'A fonte de processos está indisponível agora. Tente novamente mais tarde.'],
      [{ status: 401, body: {} }, 'Sessão expirada ou inválida. Entre novamente.'],
    ] as const) {
      harness.service.on('POST /processes/lookup', reply);
      await page.click('#lookup');
      await expect.poll(() => text(page, '#lookup-status')).toBe(line);
      expect(await visible(page, '#process')).toBe(false);
    }
    expect(await visible(page, '#sign-in-form')).toBe(true);
    await page.click('#lookup');
    expect(await text(page, '#lookup-status')).toBe('Entre para consultar um processo.');

    // A new session starts from an empty result, not from the case the previous one read.
    await page.click('#sign-in-anonymous');
    await expect.poll(() => text(page, '#session-summary')).toMatch(/^Sessão: uid-/);
    expect(await text(page, '#lookup-status')).toBe('Informe o número CNJ do processo e consulte a fonte de dados.');
    expect(await page.locator('#process li').count()).toBe(0);
    expect(await page.locator('#process dd').allTextContents()).toEqual(Array(8).fill(''));
    await s.close();
  });

  it('runs the probes, shows reports literally, closes the overlay and lists partial transcriptions', async () => {
    let page: Page | undefined;
    let transcriptionRuns = 0;
    const s = await openGate({
      bridge: gateShell({
        gate_microphone_probe: report('microphone', 'did_not_work', 'pico <b>-60 dB</b> & "silêncio"', '/tmp/g/mic.wav'),
        gate_overlay_probe: report('overlay', 'worked', 'apareceu em 80 ms'),
        gate_overlay_close: { value: null },
        gate_shortcut_probe: { error: 'atalho <em>ocupado</em>' },
        gate_transcription_probe: async () => {
          const now = await page!.evaluate(() => Date.now());
          for (const [index, text, closedAt] of [
            [0, 'bom dia', now - 120],
            [1, 'doutora <i>Ana</i>', 0],
          ] as const) {
            await s.bridge.emit(page!, PARTIAL, { index, latencyMs: 40 + index, windowClosedAtMs: closedAt, text });
          }
          transcriptionRuns += 1;
          return report('transcription', 'worked', '2 janelas');
        },
      }),
    });
    page = s.page;
    expect(await text(page, '#probe-status')).toBe('Cinco sondagens prontas. Cada uma grava desfecho e evidência.');
    expect(await text(page, '#probe-dir')).toBe('/home/ana/.local/share/quillmora/gate-audio');
    expect(await page.locator('#probe-list li').count()).toBe(5);

    await probe(page, 'Microfone').locator('button').click();
    await expect
      .poll(() => text(page!, '#probe-status'))
      .toBe('Sondagem de microfone: não funcionou — registro gravado em data/gate-audio/records.jsonl.');
    expect(await probe(page, 'Microfone').locator('p').allInnerTexts()).toEqual([
      'Pede a permissão do sistema e captura 3 s do microfone padrão.',
      'Não funcionou · other · 2026-12-14T08:00:00Z',
      'pico <b>-60 dB</b> & "silêncio"',
      'Áudio (local): /tmp/g/mic.wav',
    ]);
    expect(await page.locator('#probe-list b').count()).toBe(0);

    expect(await visible(page, '#overlay-close')).toBe(false);
    await probe(page, 'Overlay').locator('button').click();
    await expect.poll(() => visible(page!, '#overlay-close')).toBe(true);
    await page.click('#overlay-close');
    await expect.poll(() => text(page!, '#probe-status')).toBe('Overlay fechado.');
    expect(await visible(page, '#overlay-close')).toBe(true);

    await probe(page, 'Atalhos').locator('button').click();
    await expect.poll(() => text(page!, '#probe-status')).toBe('A sondagem não pôde ser executada.');
    expect(await probe(page, 'Atalhos').locator('.gate-outcome').innerText()).toBe('Falha ao rodar: atalho <em>ocupado</em>');

    expect(await visible(page, '#partials')).toBe(false);
    await probe(page, 'Transcrição').locator('button').click();
    await expect.poll(() => page!.locator('#partial-list li').count()).toBe(2);
    const [first, second] = await page.locator('#partial-list li').allInnerTexts();
    expect(first).toMatch(/^0 · motor 40 ms · chegou à tela \d+ ms · bom dia$/);
    expect(second).toBe('1 · motor 41 ms · doutora <i>Ana</i>');
    // A new run starts a new list.
    await probe(page, 'Transcrição').locator('button').click();
    await expect.poll(() => transcriptionRuns).toBe(2);
    await expect.poll(() => text(page!, '#probe-status')).toMatch(/^Sondagem de transcrição: funcionou/);
    expect(await page.locator('#partial-list li').count()).toBe(2);

    for (const [button, line] of [
      ['#bridge-start', `A ponte não subiu: ${BRIDGE_REFUSAL}`],
      ['#bridge-register', `O registro falhou: ${BRIDGE_REFUSAL}`],
      ['#bridge-stop', `Não foi possível derrubar a ponte: ${BRIDGE_REFUSAL}`],
    ] as const) {
      await page.click(button);
      await expect.poll(() => text(page!, '#bridge-status')).toBe(line);
    }
    await s.close();
  });

  it('restarts the channel with the new token 1 s after Firebase refreshes it', async () => {
    const s = await openGate({ clock: true });
    const { page, bridge } = s;
    // The library hands out a new token once the old one is within 30 s of expiring and someone asks for one.
    harness.auth.tokenLifetimeSeconds = 320;
    await signInAnonymously(page);
    await expect.poll(() => bridge.callsOf('computer_channel_start').length).toBe(1);
    await pauseClockSoon(page, 2000);
    const tokens = () => bridge.callsOf('computer_channel_start').map((call) => (call.payload as { token: string }).token);

    await page.clock.fastForward(300_000);
    await page.click('#organization-reload');
    await expect.poll(() => harness.auth.callsOf('token').length).toBe(1);
    await expect.poll(() => text(page, '#organization-status')).toBe('Linha lida da tabela de domínio pela API.');
    await settle();
    await page.clock.runFor(999);
    await settle();
    expect(tokens()).toHaveLength(1);
    await page.clock.runFor(1);
    await expect.poll(() => tokens().length).toBe(2);
    const [first, refreshed] = tokens();
    expect(refreshed).not.toBe(first);
    expect(harness.auth.verifyIdToken(refreshed ?? '')).toBe(harness.auth.verifyIdToken(first ?? ''));
    await s.close();
  });

  it('reports a catalogue or probe folder it could not get', async () => {
    const s = await openGate({
      bridge: gateShell({ gate_probe_catalog: { error: 'catálogo <ilegível>' }, gate_audio_dir: { error: 'sem pasta' } }),
    });
    expect(await text(s.page, '#probe-status')).toBe('Não foi possível carregar o catálogo de sondagens: catálogo <ilegível>');
    await expect.poll(() => text(s.page, '#probe-dir')).toBe('não resolvido (sem pasta)');
    await s.close();
  });

  it('restarts a closed channel after 1, 2, 4, 8, 15 and 15 s, after 1 s again once it opened, never after "superseded"', async () => {
    const s = await openGate({ clock: true });
    const { page, bridge } = s;
    await signInAnonymously(page);
    await expect.poll(() => bridge.callsOf('computer_channel_start').length).toBe(1);
    await page.clock.pauseAt(Date.now() + 60_000);
    const starts = () => bridge.callsOf('computer_channel_start').length;
    const status = (value: string) => bridge.emit(page, 'computer-channel', { status: value, detail: {} });

    // Each close is sent twice: a burst of closes still makes one restart.
    for (const [first, seconds] of [
      [null, 1],
      [null, 2],
      [null, 4],
      [null, 8],
      [null, 15],
      [null, 15],
      ['open', 1],
    ] as const) {
      if (first) await status(first);
      const before = starts();
      await status('closed');
      await status('closed');
      await page.clock.runFor(seconds * 1000 - 1);
      await settle();
      expect(starts()).toBe(before);
      await page.clock.runFor(1);
      await expect.poll(starts).toBe(before + 1);
    }

    const before = starts();
    await status('superseded');
    await page.clock.runFor(60_000);
    await settle();
    expect(starts()).toBe(before);
    expect(bridge.callsOf('computer_channel_stop')).toHaveLength(1);

    await page.click('#sign-out');
    await expect.poll(() => bridge.callsOf('computer_channel_stop').length).toBe(2);
    await status('closed');
    await page.clock.runFor(60_000);
    await settle();
    expect(starts()).toBe(before);
    await s.close();
  });
});
