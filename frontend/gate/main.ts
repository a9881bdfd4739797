// Gate panel. Its sign-in, probes and channel keeper come later; for now it shows the session and the host.
import './gate.css';
import { inDesktopHost } from '../shared/bridge';
import { currentSession } from '../shared/session';

function element<T extends HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`gate.html has no #${id}`);
  return found as T;
}

document.documentElement.dataset.desktopHost = String(inDesktopHost);
const session = currentSession();
element('session-summary').textContent = session ? `Sessão: ${session.email ?? session.subject}` : 'Sem sessão.';
element('host-state').textContent = inDesktopHost
  ? 'No aplicativo desktop.'
  : 'Fora do aplicativo desktop: os comandos do programa não estão disponíveis.';
