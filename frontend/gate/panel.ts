// The gate panel: its own sign-in, one row of domain data read through the service, a court-case lookup, the five
// capability probes with their reports and partial transcriptions, and the local browser bridge buttons. While the
// panel has a session its ChannelKeeper keeps the computer channel up. Everything shown is written with
// textContent: reports, errors and service data are never parsed as markup.
import { newestReads } from '../shared/answer-order';
import type { EventMessage, UnlistenFn } from '../shared/bridge';
import { ChannelKeeper, type ChannelSession, type KeeperTimers } from '../shared/channel-keeper';
import { signInFailureText, type SessionState } from '../shared/session';
import { createServiceClient, ServiceError, type Organization, type ProcessRecord } from './service';
import {
  DASH,
  PROBE_HINTS,
  errorText,
  formatCnj,
  formatDate,
  lookupFailureMessage,
  orDash,
  outcomeLine,
  partialLine,
  partyDetails,
  reportWorked,
  texts,
  type ProbeReport,
  type TranscriptionPartial,
} from './texts';

/** What the panel needs of the session module's `PageSession`. */
export interface GateSession extends ChannelSession {
  restore(): Promise<SessionState | null>;
  signInWithPassword(email: string, password: string): Promise<SessionState>;
  signInAnonymously(): Promise<SessionState>;
  signOut(): Promise<void>;
  authorizationHeaders(): Promise<Record<string, string>>;
}

export interface GateBridge {
  readonly inDesktopHost: boolean;
  invoke<T = unknown>(cmd: string, args?: object): Promise<T>;
  listen<T = unknown>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn>;
}

export interface GatePanelOptions {
  session: GateSession;
  /** The service address, override included; read for every request. */
  apiBaseUrl: () => string;
  appVersion: () => string | null;
  bridge: GateBridge;
  document?: Document;
  window?: Window;
  fetch?: typeof fetch;
  /** Wall-clock milliseconds, for the arrival time of partial transcriptions. */
  now?: () => number;
  timers?: KeeperTimers;
}

export interface GatePanel {
  /** Settles once the persisted session has been restored and applied. */
  readonly ready: Promise<void>;
  readonly keeper: ChannelKeeper;
}

interface ProbeEntry {
  capability: string;
  label: string;
  command: string;
}

interface ProbeItem {
  entry: ProbeEntry;
  record: ProbeReport | null;
  error: string | null;
  running: boolean;
  node: HTMLLIElement;
}

const PARTIAL_EVENT = 'gate://transcription/partial';

const PROCESS_FIELDS = [
  'process-number',
  'process-court',
  'process-unit',
  'process-state',
  'process-active-pole',
  'process-passive-pole',
  'process-last-movement',
  'process-movement-count',
] as const;

export function startGatePanel(options: GatePanelOptions): GatePanel {
  const doc = options.document ?? document;
  const win = options.window ?? window;
  const { session, bridge } = options;
  const now = options.now ?? (() => Date.now());

  function el<T extends HTMLElement = HTMLElement>(id: string): T {
    const found = doc.getElementById(id);
    if (!found) throw new Error(`gate.html has no #${id}`);
    return found as T;
  }

  function make<K extends keyof HTMLElementTagNameMap>(tag: K, text?: string, className?: string) {
    const node = doc.createElement(tag);
    if (text !== undefined) node.textContent = text;
    if (className) node.className = className;
    return node;
  }

  function show(node: HTMLElement, text: string, isError = false): void {
    node.textContent = text;
    node.classList.toggle('is-error', isError);
  }

  const ui = {
    summary: el('session-summary'),
    signInForm: el<HTMLFormElement>('sign-in-form'),
    email: el<HTMLInputElement>('email'),
    password: el<HTMLInputElement>('password'),
    signIn: el<HTMLButtonElement>('sign-in'),
    signInAnonymous: el<HTMLButtonElement>('sign-in-anonymous'),
    signOut: el<HTMLButtonElement>('sign-out'),
    organizationStatus: el('organization-status'),
    organization: el('organization'),
    organizationReload: el<HTMLButtonElement>('organization-reload'),
    lookupForm: el<HTMLFormElement>('lookup-form'),
    cnj: el<HTMLInputElement>('cnj'),
    lookup: el<HTMLButtonElement>('lookup'),
    lookupStatus: el('lookup-status'),
    process: el('process'),
    probeDir: el('probe-dir'),
    probeList: el('probe-list'),
    probeStatus: el('probe-status'),
    overlayClose: el<HTMLButtonElement>('overlay-close'),
    partials: el('partials'),
    partialList: el('partial-list'),
    bridgeStatus: el('bridge-status'),
  };

  const service = createServiceClient({
    apiBaseUrl: options.apiBaseUrl,
    appVersion: options.appVersion,
    authorizationHeaders: () => session.authorizationHeaders(),
    fetch: options.fetch,
  });

  // ---- Session -------------------------------------------------------------------------------------------------

  let current: SessionState | null = null;
  // Moves on whenever the session changes, so an answer to a request made for an earlier session is dropped.
  let sessionEpoch = 0;

  const keeper = new ChannelKeeper({
    session,
    apiBaseUrl: options.apiBaseUrl,
    host: bridge,
    timers: options.timers,
    // Signed out in another window (or here): the panel must not go on showing, or keeping a channel for, a user
    // who has left.
    onSignedOut: () => {
      if (current) applySession(null);
    },
  });

  function showSummary(): void {
    show(ui.summary, current ? texts.session(current.email || current.subject) : texts.noSession);
    ui.signInForm.hidden = current !== null;
    ui.signOut.hidden = current === null;
  }

  function applySession(next: SessionState | null): void {
    current = next;
    sessionEpoch += 1;
    showSummary();
    if (next) keeper.startChannel();
    else keeper.stopChannel();
    clearProcess();
    show(ui.lookupStatus, next ? texts.lookupReady : texts.lookupSignedOut);
    void readOrganization();
  }

  /** The service refused the session: the panel drops it, but a running channel is left to end by itself. */
  function forgetSession(): void {
    current = null;
    sessionEpoch += 1;
    showSummary();
    keeper.forgetSession();
  }

  async function signIn(how: () => Promise<SessionState>, failure: string, clearPassword: boolean): Promise<void> {
    ui.signIn.disabled = true;
    ui.signInAnonymous.disabled = true;
    show(ui.summary, texts.authenticating);
    try {
      const next = await how();
      if (clearPassword) ui.password.value = '';
      applySession(next);
    } catch (error) {
      console.error('gate sign-in failed', error);
      show(ui.summary, signInFailureText(error, failure), true);
    } finally {
      ui.signIn.disabled = false;
      ui.signInAnonymous.disabled = false;
    }
  }

  ui.signInForm.addEventListener('submit', (event) => {
    event.preventDefault();
    if (ui.signIn.disabled) return;
    void signIn(() => session.signInWithPassword(ui.email.value, ui.password.value), texts.signInFailed, true);
  });

  ui.signInAnonymous.addEventListener('click', () => {
    void signIn(() => session.signInAnonymously(), texts.anonymousFailed, false);
  });

  ui.signOut.addEventListener('click', async () => {
    try {
      await session.signOut();
    } catch (error) {
      // Still drop the panel's session: leaving the channel up for a user who asked to leave is the worse outcome.
      console.error('gate sign-out failed', error);
    }
    if (current) applySession(null);
  });

  // ---- Organisation --------------------------------------------------------------------------------------------

  // "Recarregar" may be pressed again while a read is on its way: only the newest read of the current session counts.
  const organizationReads = newestReads();

  async function readOrganization(): Promise<void> {
    const epoch = sessionEpoch;
    const newest = organizationReads();
    const wanted = () => epoch === sessionEpoch && newest();
    ui.organization.hidden = true;
    if (!current) {
      show(ui.organizationStatus, texts.organizationNoSession);
      return;
    }
    show(ui.organizationStatus, texts.organizationReading);
    let organization: Organization;
    try {
      organization = await service.currentOrganization();
    } catch (error) {
      if (!wanted()) return;
      if (error instanceof ServiceError && error.isUnauthenticated) {
        forgetSession();
        show(ui.organizationStatus, texts.sessionExpired, true);
        return;
      }
      if (!(error instanceof ServiceError && (error.status === 403 || error.status === 404))) {
        console.error('organization read failed', error);
      }
      const status = error instanceof ServiceError ? error.status : 0;
      const message =
        status === 404
          ? texts.organizationNotFound
          : status === 403
            ? texts.organizationUnlinked
            : texts.serviceUnreachable;
      show(ui.organizationStatus, message, true);
      return;
    }
    if (!wanted()) return;
    el('organization-name').textContent = orDash(organization.name);
    el('organization-id').textContent = orDash(organization.id);
    el('organization-tenant').textContent = orDash(organization.organizationId);
    el('organization-created-by').textContent = orDash(organization.createdBy);
    ui.organization.hidden = false;
    show(ui.organizationStatus, texts.organizationRead);
  }

  ui.organizationReload.addEventListener('click', () => void readOrganization());

  // ---- Process lookup ------------------------------------------------------------------------------------------

  let lookupRunning = false;

  // Emptied, not only hidden: a case read for one user must not stay in the page once another one signs in.
  function clearProcess(): void {
    ui.process.hidden = true;
    for (const id of PROCESS_FIELDS) el(id).textContent = '';
    el('process-parties').replaceChildren();
    el('process-movements').replaceChildren();
  }

  function showProcess(process: ProcessRecord): void {
    el('process-number').textContent = formatCnj(process.cnj);
    el('process-court').textContent = orDash(process.court);
    el('process-unit').textContent = orDash(process.courtUnit);
    el('process-state').textContent = orDash(process.state);
    el('process-active-pole').textContent = orDash(process.activePoleTitle);
    el('process-passive-pole').textContent = orDash(process.passivePoleTitle);
    el('process-last-movement').textContent = formatDate(process.lastMovementDate);
    el('process-movement-count').textContent = orDash(process.movementCount);
    el('process-parties').replaceChildren(
      ...(process.parties ?? []).map((party) => {
        const item = make('li');
        item.append(make('strong', party.name ?? DASH), partyDetails(party));
        return item;
      }),
    );
    el('process-movements').replaceChildren(
      ...(process.movements ?? []).map((movement) => {
        const item = make('li');
        item.append(make('strong', `${formatDate(movement.date)} — ${movement.type || 'Movimentação'}`));
        if (movement.content) item.append(' ', movement.content);
        if (movement.sourceName) item.append(` · Fonte: ${movement.sourceName}`);
        return item;
      }),
    );
    ui.process.hidden = false;
  }

  async function lookUp(): Promise<void> {
    if (lookupRunning) return;
    if (!current) {
      show(ui.lookupStatus, texts.lookupNoSession, true);
      return;
    }
    const epoch = sessionEpoch;
    lookupRunning = true;
    ui.lookup.disabled = true;
    show(ui.lookupStatus, texts.lookupRunning);
    try {
      const process = await service.lookupProcess(ui.cnj.value);
      if (epoch !== sessionEpoch) return;
      showProcess(process);
      show(ui.lookupStatus, texts.lookupDone);
    } catch (error) {
      if (epoch !== sessionEpoch) return;
      ui.process.hidden = true;
      if (error instanceof ServiceError && error.isUnauthenticated) {
        forgetSession();
        show(ui.lookupStatus, texts.sessionExpired, true);
        return;
      }
      if (!(error instanceof ServiceError)) console.error('process lookup failed', error);
      show(ui.lookupStatus, lookupFailureMessage(error), true);
    } finally {
      lookupRunning = false;
      ui.lookup.disabled = false;
    }
  }

  ui.lookupForm.addEventListener('submit', (event) => {
    event.preventDefault();
    void lookUp();
  });

  // ---- Probes --------------------------------------------------------------------------------------------------

  function renderProbe(item: ProbeItem): void {
    const head = make('div', undefined, 'gate-probe-head');
    const button = make('button', item.running ? texts.probeRunning : texts.runProbe);
    button.type = 'button';
    button.disabled = item.running;
    button.addEventListener('click', () => void runProbe(item));
    head.append(make('strong', item.entry.label), button);
    const parts: HTMLElement[] = [head];
    const hint = PROBE_HINTS[item.entry.capability];
    if (hint) parts.push(make('p', hint, 'gate-muted'));
    if (item.running) {
      parts.push(make('p', texts.itemRunning, 'gate-outcome'));
    } else if (item.error !== null) {
      parts.push(make('p', texts.itemFailed(item.error), 'gate-outcome is-error'));
    } else if (item.record) {
      const worked = reportWorked(item.record);
      parts.push(make('p', outcomeLine(item.record), `gate-outcome ${worked ? 'is-worked' : 'is-error'}`));
      parts.push(make('p', item.record.evidence, 'gate-evidence'));
      if (item.record.audioPath) parts.push(make('p', texts.audioPath(item.record.audioPath), 'gate-mono'));
    }
    item.node.replaceChildren(...parts);
  }

  async function runProbe(item: ProbeItem): Promise<void> {
    if (item.running) return;
    const { capability, label, command } = item.entry;
    item.running = true;
    item.error = null;
    renderProbe(item);
    show(ui.probeStatus, texts.statusRunning(label));
    if (capability === 'transcription') {
      ui.partialList.replaceChildren();
      ui.partials.hidden = false;
    }
    try {
      const report = await bridge.invoke<ProbeReport>(command);
      item.record = report;
      const worked = reportWorked(report);
      show(ui.probeStatus, texts.statusReport(label, worked));
      if (capability === 'overlay') ui.overlayClose.hidden = !worked;
    } catch (error) {
      item.error = errorText(error);
      show(ui.probeStatus, texts.statusRejected, true);
    } finally {
      item.running = false;
      renderProbe(item);
    }
  }

  async function loadCatalogue(): Promise<void> {
    try {
      const entries = await bridge.invoke<ProbeEntry[]>('gate_probe_catalog');
      ui.probeList.replaceChildren(
        ...entries.map((entry) => {
          const item: ProbeItem = { entry, record: null, error: null, running: false, node: make('li', undefined, 'gate-probe') };
          renderProbe(item);
          return item.node;
        }),
      );
      show(ui.probeStatus, texts.catalogueReady);
    } catch (error) {
      show(ui.probeStatus, texts.catalogueFailed(errorText(error)), true);
    }
  }

  async function loadAudioDir(): Promise<void> {
    try {
      ui.probeDir.textContent = await bridge.invoke<string>('gate_audio_dir');
    } catch (error) {
      ui.probeDir.textContent = texts.audioDirFailed(errorText(error));
    }
  }

  ui.overlayClose.addEventListener('click', async () => {
    try {
      await bridge.invoke('gate_overlay_close');
      show(ui.probeStatus, texts.overlayClosed);
    } catch (error) {
      show(ui.probeStatus, texts.overlayCloseFailed(errorText(error)), true);
    }
  });

  bridge
    .listen<TranscriptionPartial>(PARTIAL_EVENT, ({ payload }) => {
      ui.partialList.append(make('li', partialLine(payload, now())));
    })
    .catch((error: unknown) => console.error('transcription partial listener failed', error));

  // ---- Browser bridge ------------------------------------------------------------------------------------------

  const bridgeButtons: [string, string, (error: string) => string][] = [
    ['bridge-start', 'computer_browser_bridge_start', texts.bridgeStartFailed],
    ['bridge-register', 'computer_browser_register', texts.bridgeRegisterFailed],
    ['bridge-stop', 'computer_browser_bridge_stop', texts.bridgeStopFailed],
  ];
  for (const [id, command, failure] of bridgeButtons) {
    el(id).addEventListener('click', async () => {
      show(ui.bridgeStatus, '');
      try {
        await bridge.invoke(command);
      } catch (error) {
        show(ui.bridgeStatus, failure(errorText(error)), true);
      }
    });
  }

  // ---- Start ---------------------------------------------------------------------------------------------------

  showSummary();
  void loadCatalogue();
  void loadAudioDir();

  // Closing the panel ends computer use: the channel belongs to this window's session.
  let leaving = false;
  const leave = (): void => {
    if (leaving) return;
    leaving = true;
    keeper.stopChannel();
  };
  win.addEventListener('beforeunload', leave);
  win.addEventListener('pagehide', leave);
  win.addEventListener('pageshow', (event) => {
    // Back from the page cache: the page lives again, and so does its channel.
    if (!event.persisted) return;
    leaving = false;
    if (current) keeper.startChannel();
  });

  const ready = session.restore().then(
    (restored) => applySession(restored),
    (error: unknown) => {
      console.error('gate session restore failed', error);
      applySession(null);
    },
  );

  return { ready, keeper };
}
