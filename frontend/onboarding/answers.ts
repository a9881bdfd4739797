// The questionnaire's answers and the rules that read them, apart from the page.
import { AREAS, DETAILS, GOALS, STYLES, type Workspace } from './data';

export interface OnboardingAnswers {
  fullName: string;
  email: string;
  professionalName: string;
  oab: { number: string; uf: string };
  areas: string[];
  courts: string[];
  workspace: Workspace | '';
  organizationName: string;
  organizationRole: string;
  goals: string[];
  responseDetail: string;
  responseStyle: string;
  alwaysShowSources: boolean;
}

/** A fresh record; the member order here is the order of the stored JSON text. */
export function defaultAnswers(): OnboardingAnswers {
  return {
    fullName: '',
    email: '',
    professionalName: '',
    oab: { number: '', uf: '' },
    areas: [],
    courts: [],
    workspace: '',
    organizationName: '',
    organizationRole: 'Advogado',
    goals: [],
    responseDetail: 'equilibradas',
    responseStyle: 'tecnico',
    alwaysShowSources: true,
  };
}

/** First letter of the first word and of the last word, upper-cased; one letter for a single word. */
export function nameInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '';
  const first = words[0]?.charAt(0) ?? '';
  const last = words.length > 1 ? (words[words.length - 1]?.charAt(0) ?? '') : '';
  return (first + last).toUpperCase();
}

/** Adds or removes `value`, keeping the order in which the user chose the others. */
export function toggled(list: readonly string[], value: string): string[] {
  return list.includes(value) ? list.filter((item) => item !== value) : [...list, value];
}

export interface StepFields {
  fullName: string;
  email: string;
  oabNumber: string;
  uf: string;
  workspace: Workspace | '';
}

/** Why the user may not leave `step` yet, or null. Steps 4 to 6 ask nothing that must be filled. */
export function stepError(step: number, fields: StepFields): string | null {
  switch (step) {
    case 1:
      if (!fields.fullName.trim()) return 'Diga como você quer ser chamado.';
      if (!fields.email.trim().includes('@')) return 'Confirme o seu e-mail profissional.';
      return null;
    case 2:
      return fields.oabNumber.trim() && fields.uf
        ? null
        : 'A identificação profissional é obrigatória: informe o número da OAB e a UF.';
    case 3:
      return fields.workspace ? null : 'Escolha como você trabalha hoje.';
    default:
      return null;
  }
}

/** The step 4 banner as text runs; `bold` runs are the chosen goals and areas. Null while no goal is chosen. */
export function goalBanner(goals: readonly string[], areas: readonly string[]): { text: string; bold: boolean }[] | null {
  const phrases = goals
    .map((value) => GOALS.find((goal) => goal.value === value)?.phrase)
    .filter((phrase): phrase is (typeof GOALS)[number]['phrase'] => phrase !== undefined)
    .slice(0, 2);
  if (phrases.length === 0) return null;
  const runs = [
    { text: 'Seu início será preparado para ', bold: false },
    { text: phrases.join(' e '), bold: true },
  ];
  const chosenAreas = areas.filter((area) => (AREAS as readonly string[]).includes(area)).slice(0, 2);
  if (chosenAreas.length > 0) {
    runs.push({ text: ', priorizando ', bold: false }, { text: chosenAreas.join(' e '), bold: true });
  }
  runs.push({ text: '.', bold: false });
  return runs;
}

export function answerPreview(detail: string, style: string, sources: boolean): string {
  const detailPhrase = DETAILS.find((d) => d.value === detail)?.phrase ?? '';
  const stylePhrase = STYLES.find((s) => s.value === style)?.phrase ?? '';
  return `Vou responder ${detailPhrase}, ${stylePhrase}${sources ? ' e fontes verificáveis sempre que disponíveis' : ''}.`;
}
