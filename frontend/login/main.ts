// Sign-in page: the first page of the main window. It signs in with Firebase (e-mail and password, a new account,
// a password reset, or Google through the program's loopback relay), offers the saved session, and sends the user
// on to the first-run questionnaire or the main page. It is also where updates are offered and where the service
// address can be changed when signing in fails.
import '../shared/access.css';
import { newestReads } from '../shared/answer-order';
import { Channel, inDesktopHost, invoke, listen, type UnlistenFn } from '../shared/bridge';
import { isOnboardingCompleted } from '../shared/onboarding-state';
import {
  FIREBASE_UNAVAILABLE_TEXT,
  PageSession,
  PRODUCT_NAME,
  buildLabel,
  compareVersions,
  fetchVersionInfo,
  firebaseWebConfig,
  healthCheck,
  isLoopbackHost,
  keepFormsInPage,
  normalizeServiceAddress,
  readApiBaseUrlOverride,
  replacePage,
  storeAppVersion,
  writeApiBaseUrlOverride,
  type SessionState,
} from '../shared/session';
import { authErrorText, googleState, resumeAvatar, type AuthAction } from './texts';

/** How long the page waits for the relay's answer; the relay itself gives up later, and a late answer is dropped. */
const GOOGLE_WAIT_MS = 300_000;
const RESET_RETURN_MS = 4000;

const GOOGLE_FAILED = 'A entrada com Google não completou no navegador. Use e-mail e senha — nada foi bloqueado.';
const SESSION_EXPIRED = 'A sessão salva expirou. Entre novamente com o seu e-mail.';
const CONNECTION_RESTORED = 'Conexão restaurada para o padrão da instalação. Tente entrar.';
const ADDRESS_REFUSED = 'Endereço recusado: use https:// (http:// só para este computador).';

function element<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`login.html has no #${id}`);
  return found as T;
}

keepFormsInPage();
const session = new PageSession();

// ---- Views and the status line -------------------------------------------------------------------------------

type View = 'resume' | 'login' | 'signup' | 'reset';
const views = [...document.querySelectorAll<HTMLElement>('.access-view')];
const status = element('status');

function setStatus(text: string, error = false): void {
  status.textContent = text;
  status.classList.toggle('access-error', error);
}

function show(view: View): void {
  for (const section of views) section.hidden = section.dataset.view !== view;
  setStatus('');
}

/** Set once the user moves between the views; the start-up check then leaves them where they went. */
let viewChosen = false;

for (const link of document.querySelectorAll<HTMLElement>('[data-go]')) {
  link.addEventListener('click', () => {
    viewChosen = true;
    show(link.dataset.go as View);
  });
}

for (const eye of document.querySelectorAll<HTMLButtonElement>('[data-eye]')) {
  eye.addEventListener('click', () => {
    const input = eye.parentElement?.querySelector('input');
    if (!input) return;
    const reveal = input.type === 'password';
    input.type = reveal ? 'text' : 'password';
    eye.setAttribute('aria-label', reveal ? 'Ocultar senha' : 'Mostrar senha');
  });
}

// ---- Routing -------------------------------------------------------------------------------------------------

function routeAfterSignIn(state: SessionState): void {
  if (isOnboardingCompleted(state.subject)) {
    setStatus('Abrindo o Quillmora…');
    replacePage('index.html');
  } else {
    setStatus('Abrindo a configuração inicial…');
    replacePage('onboarding.html');
  }
}

function failWith(action: AuthAction, error: unknown): void {
  console.error(`${action} failed`, error);
  setStatus(authErrorText(action, error), true);
}

// ---- Resume --------------------------------------------------------------------------------------------------

function showResume(state: SessionState): void {
  const shown = state.email ?? 'sessão sem e-mail';
  element('resume-email').textContent = shown;
  element('resume-avatar').textContent = resumeAvatar(shown, PRODUCT_NAME);
  show('resume');
}

element('resume-continue').addEventListener('click', async () => {
  const state = session.currentState();
  if (!state) {
    show('login');
    return;
  }
  setStatus('Validando a sessão…');
  try {
    await session.freshIdToken();
  } catch (error) {
    console.error('saved session refused', error);
    show('login');
    setStatus(SESSION_EXPIRED, true);
    return;
  }
  routeAfterSignIn(state);
});

element('resume-other').addEventListener('click', async () => {
  try {
    await session.signOut();
  } catch (error) {
    console.error('sign-out failed', error);
  }
  show('login');
});

// ---- E-mail and password -------------------------------------------------------------------------------------

async function whileDisabled(button: HTMLButtonElement, work: () => Promise<void>): Promise<void> {
  button.disabled = true;
  try {
    await work();
  } finally {
    button.disabled = false;
  }
}

element<HTMLFormElement>('login-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const email = element<HTMLInputElement>('login-email').value.trim();
  const password = element<HTMLInputElement>('login-password').value;
  if (!email || !password) {
    setStatus('Preencha o e-mail e a senha.', true);
    return;
  }
  void whileDisabled(element('login-submit'), async () => {
    setStatus('Autenticando…');
    try {
      await session.applyRememberPreference(element<HTMLInputElement>('login-remember').checked);
      routeAfterSignIn(await session.signInWithPassword(email, password));
    } catch (error) {
      failWith('sign-in', error);
    }
  });
});

element<HTMLFormElement>('signup-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const email = element<HTMLInputElement>('signup-email').value.trim();
  const password = element<HTMLInputElement>('signup-password').value;
  if (!email || password.length < 6) {
    setStatus('Informe o e-mail e uma senha de pelo menos 6 caracteres.', true);
    return;
  }
  void whileDisabled(element('signup-submit'), async () => {
    setStatus('Criando sua conta…');
    try {
      routeAfterSignIn(await session.createUserWithPassword(email, password));
    } catch (error) {
      failWith('create', error);
    }
  });
});

element<HTMLFormElement>('reset-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const email = element<HTMLInputElement>('reset-email').value.trim();
  if (!email) {
    setStatus('Informe o e-mail da sua conta.', true);
    return;
  }
  const button = element<HTMLButtonElement>('reset-submit');
  button.disabled = true;
  setStatus('Enviando o link…');
  session.sendPasswordReset(email).then(
    () => {
      setStatus(`Enviamos o link de recuperação para ${email}. Confira a caixa de entrada.`);
      setTimeout(() => {
        button.disabled = false;
        // Someone who went on to another view meanwhile stays there.
        if (!element('view-reset').hidden) show('login');
      }, RESET_RETURN_MS);
    },
    (error: unknown) => {
      button.disabled = false;
      failWith('reset', error);
    },
  );
});

// ---- Google through the loopback relay -----------------------------------------------------------------------

interface GoogleLoginPayload {
  idToken?: unknown;
  error?: unknown;
}

async function signInWithGoogle(): Promise<void> {
  // Without Firebase the answer could never be used: the browser is not sent through Google for nothing.
  if (session.firebaseStartFailure !== null) {
    setStatus(FIREBASE_UNAVAILABLE_TEXT, true);
    return;
  }
  setStatus('O Google abriu no seu navegador. Conclua por lá — esta janela espera.');
  const state = googleState();
  let answer!: (payload: GoogleLoginPayload) => void;
  const answered = new Promise<GoogleLoginPayload>((resolve) => {
    answer = resolve;
  });
  const timer = setTimeout(() => answer({ error: 'timeout' }), GOOGLE_WAIT_MS);
  // Listening comes first: the relay may answer before google_login_start's own reply reaches the page.
  const listening: Promise<UnlistenFn> = listen<GoogleLoginPayload | null>('google-login', (event) =>
    answer(event.payload ?? {}),
  );
  try {
    const config = JSON.stringify({
      apiKey: firebaseWebConfig.apiKey,
      authDomain: firebaseWebConfig.authDomain,
      projectId: firebaseWebConfig.projectId,
    });
    const started = listening.then(() => invoke('google_login_start', { config, state }));
    // The event or the timer answers. Of the command only a refusal counts: a bridge or command that never
    // replies must not hold the page past its time limit.
    const payload = await Promise.race([answered, started.then(() => answered)]);
    if (typeof payload.idToken !== 'string' || !payload.idToken) {
      throw typeof payload.error === 'string' && payload.error ? payload.error : 'google_login_failed';
    }
    routeAfterSignIn(await session.signInWithGoogleCredential(payload.idToken));
  } catch (error) {
    console.error('google sign-in failed', error);
    show('login');
    setStatus(GOOGLE_FAILED, true);
  } finally {
    clearTimeout(timer);
    // Also when listening is confirmed only after the attempt ended: a late answer must reach no one.
    listening.then(
      (unlisten) => unlisten(),
      () => {},
    );
  }
}

for (const button of document.querySelectorAll<HTMLButtonElement>('[data-google]')) {
  button.addEventListener('click', () => void signInWithGoogle());
}

// ---- Update card: the updater's offer, else the service's version notice -------------------------------------

const updateCard = element('update-card');
const updateDetail = element('update-detail');
const updateAction = element<HTMLButtonElement>('update-action');
let cardAction: (() => Promise<void>) | null = null;

updateAction.addEventListener('click', () => {
  if (cardAction) void cardAction();
});

interface UpdateOffer {
  rid?: number;
  version: string;
  body?: string | null;
}

async function offerUpdate(): Promise<void> {
  let offer: UpdateOffer | null;
  try {
    offer = await invoke<UpdateOffer | null>('plugin:updater|check', {});
  } catch (error) {
    console.error('update check failed', error);
    return;
  }
  if (!offer || typeof offer.version !== 'string') return;
  const notes = (offer.body ?? '').slice(0, 200);
  updateDetail.textContent = notes ? `Versão ${offer.version} — ${notes}` : `Versão ${offer.version}.`;
  updateAction.textContent = 'Atualizar e reiniciar';
  cardAction = async () => {
    updateAction.disabled = true;
    setStatus('Baixando a atualização…');
    try {
      // The progress is not shown; the channel only has to exist for the download to report into.
      await invoke('plugin:updater|download_and_install', { rid: offer.rid, onEvent: new Channel() });
      await invoke('plugin:process|restart', {});
    } catch (error) {
      console.error('update failed', error);
      updateAction.disabled = false;
      setStatus('A atualização falhou. Baixe o instalador do release.', true);
    }
  };
  updateCard.hidden = false;
}

async function noticeVersion(programVersion: Promise<string>): Promise<void> {
  let version: string;
  try {
    version = await programVersion;
  } catch (error) {
    console.error('app version unavailable', error);
    return;
  }
  storeAppVersion(version);
  const info = await fetchVersionInfo(session.config.apiBaseUrl);
  if (!info || compareVersions(version, info.latestVersion) >= 0 || !updateCard.hidden) return;
  updateDetail.textContent =
    compareVersions(version, info.minVersion) < 0
      ? `A sua versão (${version}) não é mais compatível. Baixe a ${info.latestVersion} para continuar usando o Quillmora.`
      : `Versão ${info.latestVersion} disponível. A atualização automática não respondeu — baixe pelo navegador se preferir.`;
  updateAction.textContent = 'Baixar no navegador';
  cardAction = async () => {
    try {
      // The address comes from the service: only an https one (or this computer's, in test builds) is opened.
      if (!isAcceptableDownload(info.downloadUrl)) throw new Error('download address refused');
      await invoke('open_external', { url: info.downloadUrl });
    } catch (error) {
      console.error('open_external failed', error);
      setStatus('Não foi possível abrir o navegador. O endereço está no painel de conexão abaixo.', true);
    }
  };
  updateCard.hidden = false;
}

function isAcceptableDownload(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' || (import.meta.env.DEV && url.protocol === 'http:' && isLoopbackHost(url.hostname));
  } catch {
    return false;
  }
}

// ---- Connection panel ----------------------------------------------------------------------------------------

const addressField = element<HTMLInputElement>('connection-address');
const connectionStatus = element('connection-status');
const connectionButtons = ['connection-test', 'connection-save', 'connection-reset'].map((id) =>
  element<HTMLButtonElement>(id),
);
addressField.placeholder = session.config.buildTimeApiBaseUrl;

function setConnectionStatus(text: string, error = false): void {
  connectionStatus.textContent = text;
  connectionStatus.classList.toggle('access-error', error);
}

const typedAddress = (): string => addressField.value.trim().replace(/\/+$/, '');

function enableConnectionPanel(): void {
  addressField.value = readApiBaseUrlOverride() ?? '';
  for (const button of connectionButtons) button.disabled = false;
}

// A test may take its whole 5 s: pressed again meanwhile, only the newest test's result is shown.
const connectionTests = newestReads();

element('connection-test').addEventListener('click', async () => {
  const address = typedAddress();
  const newest = connectionTests();
  if (!address) {
    setConnectionStatus('Informe o endereço da API.', true);
    return;
  }
  setConnectionStatus('Testando…');
  const result = await healthCheck(address);
  if (!newest()) return;
  if (result.ok) setConnectionStatus(`A API respondeu em ${result.latencyMs} ms. Salve para usar este endereço.`);
  else setConnectionStatus(`Sem resposta da API: ${result.detail}`, true);
});

element('connection-save').addEventListener('click', () => {
  const address = typedAddress();
  if (!address) {
    setConnectionStatus('Informe o endereço da API.', true);
    return;
  }
  if (address === session.config.buildTimeApiBaseUrl) {
    writeApiBaseUrlOverride(null);
    setConnectionStatus(CONNECTION_RESTORED);
    return;
  }
  // An address the pages would ignore on reading (not a URL, or plain http to another computer in a release
  // build, which would carry the user's token in clear) is refused here rather than saved and silently unused.
  if (!normalizeServiceAddress(address)) {
    setConnectionStatus(ADDRESS_REFUSED, true);
    return;
  }
  writeApiBaseUrlOverride(address);
  setConnectionStatus('Conexão salva. Tente entrar novamente.');
});

element('connection-reset').addEventListener('click', () => {
  writeApiBaseUrlOverride(null);
  addressField.value = '';
  setConnectionStatus(CONNECTION_RESTORED);
});

// ---- Start ---------------------------------------------------------------------------------------------------

async function start(): Promise<void> {
  show('login');
  const programVersion = inDesktopHost
    ? invoke<string>('plugin:app|version')
    : Promise.reject(new Error('outside the desktop program'));
  programVersion.then(
    (version) => {
      const label = element('build-label');
      label.textContent = buildLabel(version);
      label.hidden = false;
    },
    () => {},
  );
  setStatus('Verificando a sessão…');
  let restored: SessionState | null = null;
  try {
    restored = await session.restore();
  } catch (error) {
    console.error('session restore failed', error);
  }
  if (restored) showResume(restored);
  // Someone who opened another view (creating an account, say) while the check ran stays there.
  else if (!viewChosen) show('login');
  // Said at once, so nobody types a password only to learn that no sign-in can work in this installation.
  if (session.firebaseStartFailure !== null) setStatus(FIREBASE_UNAVAILABLE_TEXT, true);

  void offerUpdate();
  void noticeVersion(programVersion);
  enableConnectionPanel();
}

void start();
