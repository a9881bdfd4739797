// First-run questionnaire: six steps whose answers are kept on this device under the user's id, for the main page
// to send to the service later. Only a signed-in user who has not finished it stays here.
import '../shared/access.css';
import { ONBOARDING_ANSWERS_PREFIX, ONBOARDING_COMPLETED_PREFIX, isOnboardingCompleted } from '../shared/onboarding-state';
import { PageSession, replacePage } from '../shared/session';
import { answerPreview, defaultAnswers, goalBanner, nameInitials, stepError, toggled } from './answers';
import {
  AREAS,
  COURTS,
  DETAILS,
  GOALS,
  INTEGRATIONS,
  ROLES,
  STEPS,
  STYLES,
  UFS,
  WORKSPACES,
  WORKSPACES_WITH_ORGANIZATION,
  type Workspace,
} from './data';

const STATUS_CLEAR_MS = 4000;
const PHOTO_LIMIT_BYTES = 5 * 1024 * 1024;
const LAST_STEP = STEPS.length;

function element<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`onboarding.html has no #${id}`);
  return found as T;
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text = ''): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  node.textContent = text;
  return node;
}

// ---- Status line: each message replaces the last and clears itself unless replaced meanwhile ----------------

const status = element('status');
let statusTimer: ReturnType<typeof setTimeout> | undefined;

function setStatus(text: string, error = false): void {
  clearTimeout(statusTimer);
  status.textContent = text;
  status.classList.toggle('access-error', error);
  statusTimer = setTimeout(() => {
    status.textContent = '';
    status.classList.remove('access-error');
  }, STATUS_CLEAR_MS);
}

// ---- Building the option lists -------------------------------------------------------------------------------

/** A card button that reports its pressed state to assistive technology. */
function card(title: string, line: string): HTMLButtonElement {
  const button = make('button', 'onboarding-card');
  button.type = 'button';
  button.setAttribute('aria-pressed', 'false');
  button.append(make('strong', '', title), make('span', 'access-muted', line));
  return button;
}

function chip(label: string): HTMLButtonElement {
  const button = make('button', 'onboarding-chip', label);
  button.type = 'button';
  button.setAttribute('aria-pressed', 'false');
  return button;
}

const press = (button: HTMLElement, pressed: boolean): void => button.setAttribute('aria-pressed', String(pressed));

function options(select: HTMLSelectElement, values: readonly { value: string; label: string }[]): void {
  for (const { value, label } of values) select.append(new Option(label, value));
}

// ---- The questionnaire -----------------------------------------------------------------------------------------

function runQuestionnaire(subject: string, sessionEmail: string | null, sessionInitials: string): void {
  const answers = defaultAnswers();
  let step = 1;

  const fullName = element<HTMLInputElement>('full-name');
  const email = element<HTMLInputElement>('email');
  const professionalName = element<HTMLInputElement>('professional-name');
  const oabNumber = element<HTMLInputElement>('oab-number');
  const oabUf = element<HTMLSelectElement>('oab-uf');
  const organizationName = element<HTMLInputElement>('organization-name');
  const organizationRole = element<HTMLSelectElement>('organization-role');
  email.value = sessionEmail ?? '';

  // Sidebar and step headings.
  const stepItems = STEPS.map((s) => {
    const item = make('li', 'onboarding-step-item');
    item.append(make('strong', '', s.name), make('span', 'access-muted', s.line));
    element('step-list').append(item);
    return item;
  });
  const stepViews = [...document.querySelectorAll<HTMLElement>('.onboarding-step')];
  stepViews.forEach((view, index) => {
    const heading = view.querySelector('h1');
    if (heading) heading.textContent = STEPS[index]?.heading ?? '';
  });

  // Step 1: the avatar follows the names on every keystroke, unless a photo fills it.
  const avatar = element('avatar');
  let photoUrl: string | null = null;
  const paintAvatar = (): void => {
    if (photoUrl) return;
    avatar.textContent = nameInitials(fullName.value) || nameInitials(professionalName.value) || sessionInitials;
  };
  fullName.addEventListener('input', paintAvatar);
  professionalName.addEventListener('input', paintAvatar);
  paintAvatar();

  const photo = element<HTMLInputElement>('photo');
  photo.addEventListener('change', () => {
    const file = photo.files?.[0];
    if (!file) return;
    if (file.size > PHOTO_LIMIT_BYTES) {
      photo.value = '';
      setStatus('A foto precisa ter até 5 MB.', true);
      return;
    }
    // Shown only: the picture is neither stored nor sent.
    if (photoUrl) URL.revokeObjectURL(photoUrl);
    photoUrl = URL.createObjectURL(file);
    const image = make('img', 'onboarding-avatar-photo');
    image.alt = '';
    image.src = photoUrl;
    avatar.replaceChildren(image);
    setStatus('A foto fica neste dispositivo por enquanto — o envio chega em uma próxima atualização.');
  });

  // Step 2.
  options(oabUf, [{ value: '', label: '—' }, ...UFS.map((uf) => ({ value: uf, label: uf }))]);
  const oabPreview = element('oab-preview');
  const paintOab = (): void => {
    const number = oabNumber.value.trim();
    oabPreview.hidden = !(number && oabUf.value);
    oabPreview.textContent = `OAB: ${number} / ${oabUf.value}`;
  };
  oabNumber.addEventListener('input', paintOab);
  oabUf.addEventListener('change', paintOab);

  const areaCount = element('area-count');
  const paintAreaCount = (): void => {
    areaCount.textContent = `${answers.areas.length} selecionadas`;
  };
  paintAreaCount();
  for (const area of AREAS) {
    const button = chip(area);
    button.addEventListener('click', () => {
      answers.areas = toggled(answers.areas, area);
      press(button, answers.areas.includes(area));
      paintAreaCount();
      paintBanner();
    });
    element('areas').append(button);
  }
  for (const court of COURTS) {
    const button = chip(court);
    button.addEventListener('click', () => {
      answers.courts = toggled(answers.courts, court);
      press(button, answers.courts.includes(court));
    });
    element('courts').append(button);
  }

  // Step 3: one way of working at a time; organisations reveal their block.
  let workspace: Workspace | '' = '';
  const organization = element('organization');
  const organizationAvatar = element('organization-avatar');
  const paintOrganizationAvatar = (): void => {
    organizationAvatar.textContent = nameInitials(organizationName.value) || 'ES';
  };
  organizationName.addEventListener('input', paintOrganizationAvatar);
  paintOrganizationAvatar();
  options(organizationRole, ROLES.map((role) => ({ value: role, label: role })));
  const workspaceCards = WORKSPACES.map((option) => {
    const button = card(option.title, option.line);
    button.dataset.value = option.value;
    button.addEventListener('click', () => {
      workspace = option.value;
      for (const other of workspaceCards) press(other, other === button);
      organization.hidden = !WORKSPACES_WITH_ORGANIZATION.includes(option.value);
    });
    element('workspaces').append(button);
    return button;
  });

  // Step 4.
  const banner = element('goal-banner');
  const bannerText = element('goal-banner-text');
  function paintBanner(): void {
    const runs = goalBanner(answers.goals, answers.areas);
    banner.hidden = runs === null;
    bannerText.replaceChildren(...(runs ?? []).map((run) => (run.bold ? make('strong', '', run.text) : run.text)));
  }
  for (const goal of GOALS) {
    const button = card(goal.title, goal.line);
    button.addEventListener('click', () => {
      answers.goals = toggled(answers.goals, goal.value);
      press(button, answers.goals.includes(goal.value));
      paintBanner();
    });
    element('goals').append(button);
  }

  // Step 5.
  const sources = element<HTMLInputElement>('sources');
  const preview = element('preview');
  const paintPreview = (): void => {
    preview.textContent = answerPreview(answers.responseDetail, answers.responseStyle, answers.alwaysShowSources);
  };
  const radioGroup = (
    containerId: string,
    list: readonly { value: string; title: string; line: string }[],
    current: () => string,
    choose: (value: string) => void,
  ): void => {
    const buttons = list.map((option) => {
      const button = card(option.title, option.line);
      button.setAttribute('role', 'radio');
      button.removeAttribute('aria-pressed');
      button.setAttribute('aria-checked', String(option.value === current()));
      button.addEventListener('click', () => {
        choose(option.value);
        for (const other of buttons) other.setAttribute('aria-checked', String(other === button));
        paintPreview();
      });
      element(containerId).append(button);
      return button;
    });
    element(containerId).setAttribute('role', 'radiogroup');
  };
  radioGroup('details', DETAILS, () => answers.responseDetail, (value) => (answers.responseDetail = value));
  radioGroup('styles', STYLES, () => answers.responseStyle, (value) => (answers.responseStyle = value));
  sources.addEventListener('change', () => {
    answers.alwaysShowSources = sources.checked;
    paintPreview();
  });
  paintPreview();

  // Step 6: nothing to connect yet; each button only says so.
  for (const integration of INTEGRATIONS) {
    const item = card(integration.title, integration.line);
    const wrapper = make('div', 'onboarding-integration');
    const action = make('button', 'access-secondary', integration.button);
    action.type = 'button';
    action.addEventListener('click', () =>
      setStatus(`${integration.title} chega em uma próxima atualização do piloto — nada é obrigatório aqui.`),
    );
    item.disabled = true;
    wrapper.append(item, make('span', 'access-badge', integration.badge), action);
    element('integrations').append(wrapper);
  }

  // Moving between steps.
  const back = element<HTMLButtonElement>('back');
  const next = element<HTMLButtonElement>('next');
  const showStep = (n: number): void => {
    step = n;
    stepViews.forEach((view, index) => (view.hidden = index + 1 !== n));
    stepItems.forEach((item, index) => {
      item.classList.toggle('active', index + 1 === n);
      item.classList.toggle('done', index + 1 < n);
    });
    element('progress-count').textContent = `Etapa ${n} de ${LAST_STEP}`;
    element('progress-name').textContent = STEPS[n - 1]?.name ?? '';
    element('progress-bar').style.width = `${(n / LAST_STEP) * 100}%`;
    back.hidden = n === 1;
    next.textContent = n === LAST_STEP ? 'Entrar no Quillmora' : 'Continuar';
    element('hint').textContent = n === LAST_STEP ? 'Você pode configurar tudo isso depois.' : 'Leva cerca de 2 minutos';
    window.scrollTo(0, 0);
  };

  const takeStep = (n: number): void => {
    if (n === 1) {
      answers.fullName = fullName.value.trim();
      answers.email = email.value.trim();
      answers.professionalName = professionalName.value.trim();
    } else if (n === 2) {
      answers.oab = { number: oabNumber.value.trim(), uf: oabUf.value };
    } else if (n === 3) {
      answers.workspace = workspace;
      // Read even when the block is hidden: a name typed before switching to "solo" is kept.
      answers.organizationName = organizationName.value.trim();
      answers.organizationRole = organizationRole.value;
    }
  };

  const complete = (): void => {
    try {
      localStorage.setItem(ONBOARDING_ANSWERS_PREFIX + subject, JSON.stringify(answers));
      localStorage.setItem(ONBOARDING_COMPLETED_PREFIX + subject, '1');
    } catch (error) {
      // A full or disabled storage must not leave a dead button: say so and stay, answers still in the page.
      console.error('onboarding answers not stored', error);
      setStatus('Não foi possível salvar as respostas neste dispositivo. Tente novamente.', true);
      return;
    }
    setStatus('Tudo pronto. Abrindo o Quillmora…');
    replacePage('index.html');
  };

  next.addEventListener('click', () => {
    const problem = stepError(step, {
      fullName: fullName.value,
      email: email.value,
      oabNumber: oabNumber.value,
      uf: oabUf.value,
      workspace,
    });
    if (problem) {
      setStatus(problem, true);
      return;
    }
    takeStep(step);
    if (step === LAST_STEP) complete();
    else showStep(step + 1);
  });
  back.addEventListener('click', () => {
    if (step > 1) showStep(step - 1);
  });

  showStep(1);
  element('status').closest('main')?.removeAttribute('hidden');
}

async function start(): Promise<void> {
  const session = new PageSession();
  let state;
  try {
    state = await session.restore();
  } catch (error) {
    console.error('session restore failed', error);
    state = null;
  }
  if (!state) {
    replacePage('login.html');
    return;
  }
  if (isOnboardingCompleted(state.subject)) {
    replacePage('index.html');
    return;
  }
  runQuestionnaire(state.subject, state.email, session.emailInitials());
}

void start();
