// Sign-in page. Firebase sign-in arrives with the session module; for now the page resumes the session it finds
// and routes it, and shows where it runs and which build it is.
import '../shared/access.css';
import { inDesktopHost, invoke } from '../shared/bridge';
import { isOnboardingCompleted } from '../shared/onboarding-state';
import { buildLabel, currentSession, replacePage } from '../shared/session';

function element<T extends HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`login.html has no #${id}`);
  return found as T;
}

const status = element('status');
const resume = element('resume');
const buildLine = element('build-label');

document.documentElement.dataset.desktopHost = String(inDesktopHost);
element('host-state').textContent = inDesktopHost
  ? 'No aplicativo desktop.'
  : 'Fora do aplicativo desktop: os comandos do programa não estão disponíveis.';

function routeAfterSignIn(subject: string): void {
  if (isOnboardingCompleted(subject)) {
    status.textContent = 'Abrindo o Quillmora…';
    replacePage('index.html');
  } else {
    status.textContent = 'Abrindo a configuração inicial…';
    replacePage('onboarding.html');
  }
}

const session = currentSession();
if (session) {
  element('resume-email').textContent = session.email ?? 'sessão sem e-mail';
  element('resume-continue').addEventListener('click', () => routeAfterSignIn(session.subject));
  resume.hidden = false;
} else {
  status.textContent = 'A entrada com e-mail e senha chega em uma próxima versão.';
}

if (inDesktopHost) {
  invoke<string>('plugin:app|version').then(
    (version) => {
      buildLine.textContent = buildLabel(version);
      buildLine.hidden = false;
    },
    (error: unknown) => console.error('app version failed', error),
  );
}
