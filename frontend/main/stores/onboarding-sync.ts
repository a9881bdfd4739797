// Brings the first-run questionnaire's answers, which the onboarding page keeps only in the origin's storage, to
// the service: the answers become profile fields, the user's cases are imported by OAB registration, and the
// organization takes the name from the answers. Each step happens once per user on this machine, remembered by a
// flag; a step that fails stops the run and is tried again on the next one.
import { ONBOARDING_ANSWERS_PREFIX, ONBOARDING_COMPLETED_PREFIX } from '../../shared/onboarding-state';
import type { Profile, ProfileWrite } from '../../shared/service-surface';
import { storageOrNull } from '../../shared/session';
import type { ApiClient } from '../service/api-client';

export const PROFILE_SYNCED_PREFIX = 'quillmora.onboarding.profile-synced.';
export const CASES_IMPORTED_PREFIX = 'quillmora.onboarding.cases-imported.';
export const ORGANIZATION_SYNCED_PREFIX = 'quillmora.onboarding.organization-synced.';

// ---- From questionnaire values to profile codes --------------------------------------------------------------

export const PROFILE_CODES = {
  workModes: ['sozinho', 'escritorio', 'departamento_juridico', 'outro'],
  jobTitles: ['advogado', 'socio', 'associado', 'advogado_interno', 'procurador', 'estagiario', 'outro'],
  responseLengths: ['concise', 'balanced', 'detailed'],
  responseStyles: ['practical', 'technical', 'academic'],
  practiceAreas: [
    'civil', 'empresarial', 'contratos', 'trabalhista', 'tributario', 'familia_e_sucessoes', 'imobiliario',
    'consumidor', 'societario', 'penal',
  ],
  courts: ['TJSP', 'TRF3', 'TRT2', 'TRT15', 'STJ', 'STF', 'TST'],
  objectives: [
    'pesquisar_jurisprudencia', 'analisar_processos', 'analisar_documentos', 'redigir_documentos',
    'revisar_documentos', 'preparar_pecas', 'preparar_reunioes', 'preparar_audiencias', 'consultar_legislacao',
    'organizar_informacoes', 'resumir_processos', 'outro',
  ],
} as const;

const AREAS: Record<string, string> = {
  Civil: 'civil',
  Empresarial: 'empresarial',
  Contratos: 'contratos',
  Trabalhista: 'trabalhista',
  Tributário: 'tributario',
  'Família e Sucessões': 'familia_e_sucessoes',
  Imobiliário: 'imobiliario',
  Consumidor: 'consumidor',
  Societário: 'societario',
  Penal: 'penal',
};
const WORK_MODES: Record<string, string> = {
  solo: 'sozinho',
  firma: 'escritorio',
  departamento: 'departamento_juridico',
  outro: 'outro',
};
const JOB_TITLES: Record<string, string> = {
  Advogado: 'advogado',
  'Sócio(a)': 'socio',
  'Associado(a)': 'associado',
  'Estagiário(a)': 'estagiario',
  'Gestor(a)': 'outro',
  'Analista jurídico': 'outro',
  Outro: 'outro',
};
const OBJECTIVES: Record<string, string> = {
  analisar: 'analisar_processos',
  jurisprudencia: 'pesquisar_jurisprudencia',
  redigir: 'redigir_documentos',
  revisar: 'revisar_documentos',
  audiencias: 'preparar_audiencias',
  organizar: 'organizar_informacoes',
};
const RESPONSE_LENGTHS: Record<string, string> = { concisas: 'concise', equilibradas: 'balanced', detalhadas: 'detailed' };
const RESPONSE_STYLES: Record<string, string> = { pratico: 'practical', tecnico: 'technical', academico: 'academic' };

/** The code for a questionnaire value: from its table, or the value itself when it already is a code; else none. */
function code(value: unknown, table: Record<string, string>, codes: readonly string[]): string | undefined {
  if (typeof value !== 'string') return undefined;
  if (Object.hasOwn(table, value)) return table[value];
  return codes.includes(value) ? value : undefined;
}

/** Each element converted, without repeats, in the order given; elements are compared as stored, not trimmed. */
function codes(values: unknown, table: Record<string, string>, known: readonly string[]): string[] | undefined {
  if (!Array.isArray(values)) return undefined;
  const converted = new Set<string>();
  for (const value of values) {
    const result = code(value, table, known);
    if (result !== undefined) converted.add(result);
  }
  return converted.size > 0 ? [...converted] : undefined;
}

const trimmedText = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;

const trimmedCode = (value: unknown, table: Record<string, string>, known: readonly string[]) =>
  code(trimmedText(value), table, known);

/** The profile write for a questionnaire's answers record (any JSON value; what is not as expected is left out). */
export function profileFromAnswers(answers: unknown): ProfileWrite {
  const a = (typeof answers === 'object' && answers !== null ? answers : {}) as Record<string, unknown>;
  const write: ProfileWrite = { completed: true };
  const areas = codes(a.areas, AREAS, PROFILE_CODES.practiceAreas);
  if (areas) write.practice_areas = areas;
  const courts = codes(a.courts, {}, PROFILE_CODES.courts);
  if (courts) write.courts = courts;
  const workMode = trimmedCode(a.workspace, WORK_MODES, PROFILE_CODES.workModes);
  if (workMode) {
    write.work_mode = workMode;
    if (workMode === 'escritorio' || workMode === 'departamento_juridico') {
      const jobTitle = trimmedCode(a.organizationRole, JOB_TITLES, PROFILE_CODES.jobTitles);
      if (jobTitle) write.job_title = jobTitle;
    }
  }
  const objectives = codes(a.goals, OBJECTIVES, PROFILE_CODES.objectives);
  if (objectives) write.objectives = objectives;
  const length = trimmedCode(a.responseDetail, RESPONSE_LENGTHS, PROFILE_CODES.responseLengths);
  if (length) write.response_length = length;
  const style = trimmedCode(a.responseStyle, RESPONSE_STYLES, PROFILE_CODES.responseStyles);
  if (style) write.response_style = style;
  const fullName = trimmedText(a.fullName);
  if (fullName) write.full_name = fullName;
  const email = trimmedText(a.email);
  if (email) write.contact_email = email;
  const professionalName = trimmedText(a.professionalName);
  if (professionalName) write.professional_name = professionalName;
  const oab = (typeof a.oab === 'object' && a.oab !== null ? a.oab : {}) as Record<string, unknown>;
  const number = trimmedText(oab.number);
  const state = trimmedText(oab.uf);
  if (number && state) {
    write.oab_number = number;
    write.oab_state = state;
  }
  return write;
}

// ---- The run ------------------------------------------------------------------------------------------------

type FlagStorage = Pick<Storage, 'getItem' | 'setItem'>;

function read(storage: FlagStorage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function setFlag(storage: FlagStorage | null, key: string): void {
  try {
    storage?.setItem(key, '1');
  } catch {
    // Unremembered, the step runs again next time; the service takes a repeat.
  }
}

function readAnswers(storage: FlagStorage | null, subject: string): unknown {
  const text = read(storage, ONBOARDING_ANSWERS_PREFIX + subject);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

export interface SyncResult {
  profileWritten: boolean;
  imported: boolean;
  organizationRenamed: boolean;
}

export async function syncOnboarding(
  api: Pick<ApiClient, 'writeProfile' | 'importCasesFromOab' | 'updateCurrentOrganization'>,
  subject: string,
  profile: Profile | null,
  storage: FlagStorage | null = storageOrNull(),
): Promise<SyncResult> {
  const result: SyncResult = { profileWritten: false, imported: false, organizationRenamed: false };
  const answers = readAnswers(storage, subject);
  const flagged = (prefix: string) => read(storage, prefix + subject) === '1';
  let current = profile;

  if (answers !== null && !flagged(PROFILE_SYNCED_PREFIX)) {
    current = await api.writeProfile(profileFromAnswers(answers));
    setFlag(storage, PROFILE_SYNCED_PREFIX + subject);
    result.profileWritten = true;
  }

  if (
    !flagged(CASES_IMPORTED_PREFIX) &&
    read(storage, ONBOARDING_COMPLETED_PREFIX + subject) === '1' &&
    current?.oabNumber &&
    current.oabState
  ) {
    // Without a registration in the request the service uses the one of the profile.
    await api.importCasesFromOab();
    setFlag(storage, CASES_IMPORTED_PREFIX + subject);
    result.imported = true;
  }

  if (answers !== null && !flagged(ORGANIZATION_SYNCED_PREFIX)) {
    const name = trimmedText((answers as Record<string, unknown>).organizationName);
    // An empty name is no answer yet: no flag, so the step is looked at again on the next run.
    if (name) {
      await api.updateCurrentOrganization(name);
      setFlag(storage, ORGANIZATION_SYNCED_PREFIX + subject);
      result.organizationRenamed = true;
    }
  }
  return result;
}
