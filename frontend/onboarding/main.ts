// First-run page. It is only for a signed-in user who has not finished it; anyone else is sent on at once.
// The questionnaire itself comes later: for now finishing just records the completed flag.
import '../shared/access.css';
import { ONBOARDING_COMPLETED_PREFIX, isOnboardingCompleted } from '../shared/onboarding-state';
import { currentSession, replacePage } from '../shared/session';

function element<T extends HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`onboarding.html has no #${id}`);
  return found as T;
}

const session = currentSession();
if (!session) {
  replacePage('login.html');
} else if (isOnboardingCompleted(session.subject)) {
  replacePage('index.html');
} else {
  const status = element('status');
  const finish = element<HTMLButtonElement>('finish');
  element('intro').textContent = 'As perguntas da configuração inicial chegam em uma próxima versão.';
  finish.hidden = false;
  finish.addEventListener('click', () => {
    try {
      localStorage.setItem(ONBOARDING_COMPLETED_PREFIX + session.subject, '1');
    } catch (error) {
      // Stay on the page with a visible reason rather than leave a dead button.
      console.error('onboarding flag not stored', error);
      status.textContent = 'Não foi possível salvar neste dispositivo. Tente novamente.';
      status.classList.add('access-error');
      return;
    }
    status.classList.remove('access-error');
    status.textContent = 'Tudo pronto. Abrindo o Quillmora…';
    replacePage('index.html');
  });
}
