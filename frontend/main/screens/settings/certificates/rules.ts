// The certificate card's rules that do not need the page: validity against today's local midnight, the summary of
// all certificates, the error tables of certificates and of court records, the two-factor key check, the status
// display of a records request and the name a downloaded document is saved under.
import type { Certificate } from '../../../../shared/service-surface';
import type { Tone } from '../../../ui/primitives';
import { shownText } from '../../../format';
import { ownEntry } from '../../../labels';
import { errorTextOf, type ErrorRule } from '../../../office-accounts';

export type Validity = 'expired' | 'expiring' | 'valid';

const DAY_MS = 86_400_000;
const EXPIRING_WITHIN_MS = 30 * DAY_MS;

const todayMidnight = (now: Date) => new Date(now.getFullYear(), now.getMonth(), now.getDate());

const instantOf = (text: string | null | undefined): Date | null => {
  if (!text) return null;
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? null : at;
};

/** None when the expiry is missing or no date-time; measured from today's local midnight. */
export function validityOf(expiresAt: string | null | undefined, now = new Date()): Validity | null {
  const at = instantOf(expiresAt);
  if (!at) return null;
  const midnight = todayMidnight(now).getTime();
  if (at.getTime() < midnight) return 'expired';
  if (at.getTime() - midnight <= EXPIRING_WITHIN_MS) return 'expiring';
  return 'valid';
}

/** Whole days, rounded, from today's midnight to the local midnight of the expiry date. */
export function daysLeft(expiresAt: string, now = new Date()): number {
  const at = instantOf(expiresAt);
  if (!at) return 0;
  return Math.round((todayMidnight(at).getTime() - todayMidnight(now).getTime()) / DAY_MS);
}

export const dayWord = (n: number): string => (n === 1 ? 'dia' : 'dias');

/** dd/mm/aaaa of a date-time or date; a text that is no date unchanged. */
export function shortDate(text: string | null | undefined): string {
  if (!text) return '';
  const plain = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (plain) return `${plain[3]}/${plain[2]}/${plain[1]}`;
  const at = instantOf(text);
  if (!at) return text;
  return new Intl.DateTimeFormat('pt-BR', { day: '2-digit', month: '2-digit', year: 'numeric' }).format(at);
}

export interface Summary {
  tone: Tone;
  badge: string;
  text: string;
}

const WORST: Record<Validity, number> = { expired: 0, expiring: 1, valid: 2 };

/** The card's validity summary over every registered certificate. */
export function validitySummary(certificates: readonly Certificate[], now = new Date()): Summary {
  if (certificates.length === 0) return { tone: 'neutral', badge: 'Nenhum', text: 'Nenhum certificado registrado ainda.' };
  let earliest: string | null = null;
  let worst: Validity | null = null;
  for (const certificate of certificates) {
    const validity = validityOf(certificate.expira_em, now);
    if (validity === null) continue;
    const at = instantOf(certificate.expira_em) as Date;
    if (earliest === null || at.getTime() < (instantOf(earliest) as Date).getTime()) earliest = certificate.expira_em;
    if (worst === null || WORST[validity] < WORST[worst]) worst = validity;
  }
  if (worst === 'expired') {
    return {
      tone: 'danger',
      badge: 'Expirado',
      text: `O certificado expirou${earliest ? ` em ${shortDate(earliest)}` : ''}. Remova-o e registre um novo.`,
    };
  }
  if (worst === 'expiring' && earliest) {
    const n = daysLeft(earliest, now);
    return {
      tone: 'warning',
      badge: 'Expirando',
      text: `O certificado expira em ${shortDate(earliest)} — faltam ${n} ${dayWord(n)}. Renove-o no emissor e registre o novo.`,
    };
  }
  return { tone: 'success', badge: 'Válido', text: `Certificado válido${earliest ? ` até ${shortDate(earliest)}` : ''}.` };
}

/** The right-hand badge of a certificate's row. */
export function rowValidity(certificate: Certificate, now = new Date()): { tone: Tone | null; text: string } {
  const validity = validityOf(certificate.expira_em, now);
  if (validity === 'expired') return { tone: 'danger', text: 'Expirado' };
  if (validity === 'expiring') {
    const n = daysLeft(certificate.expira_em as string, now);
    return { tone: 'warning', text: `Expira em ${n} ${dayWord(n)}` };
  }
  if (certificate.expira_em) return { tone: null, text: `Validade: ${shortDate(certificate.expira_em)}` };
  return { tone: null, text: 'Validade não informada' };
}

// ---- Errors ----

const RATE_LIMITED = 'Muitas operações em sequência. Aguarde um momento e tente de novo.';
const UNAVAILABLE = 'O serviço de certificados está indisponível agora. Tente novamente mais tarde.';
const fromEscavador = (message: string) => message.startsWith('the Escavador API');
export const CERTIFICATE_NOT_FOUND = 'Certificado não encontrado — a lista será atualizada.';
const TWO_FACTOR_ADVICE = 'Se o tribunal exigir autenticação 2FA, configure a autenticação no certificado acima.';

const isValidation = (error: unknown): error is { status: number; code: string; message: string } =>
  typeof error === 'object' && error !== null && (error as { status?: number }).status === 422 &&
  (error as { code?: string }).code === 'validation_error';

export function certificateErrorText(error: unknown, fallback: string): string {
  if (isValidation(error) && !isRule(error, CERTIFICATE_RULES.slice(0, 3))) {
    return fromEscavador(error.message)
      ? 'O Escavador recusou o certificado. Confira o arquivo e a senha e tente de novo.'
      : error.message;
  }
  return errorTextOf(error, CERTIFICATE_RULES, 'Não foi possível concluir a operação no certificado.', fallback);
}

const CERTIFICATE_RULES: readonly ErrorRule[] = [
  { status: 429, code: 'provider_rate_limited', text: RATE_LIMITED },
  { status: 502, code: 'provider_unavailable', text: UNAVAILABLE },
  { code: 'certificate_not_found', text: CERTIFICATE_NOT_FOUND },
  { status: 413, text: 'O arquivo do certificado é grande demais (máximo 2 MB).' },
];

const RECORDS_RULES: readonly ErrorRule[] = [
  { status: 402, code: 'insufficient_credits', text: 'Sem saldo de créditos na API do Escavador. Recarregue os créditos e tente de novo.' },
  { status: 429, code: 'provider_rate_limited', text: RATE_LIMITED },
  { status: 502, code: 'provider_unavailable', text: UNAVAILABLE },
  { code: 'certificate_not_found', text: 'Documento não encontrado no autos — a lista será atualizada.' },
  { code: 'invalid_cnj', text: 'Número CNJ inválido. Confira os 20 dígitos do processo.' },
];

function isRule(error: { status: number; code: string }, rules: readonly ErrorRule[]): boolean {
  return rules.some((r) => r.status === error.status || (r.code !== undefined && r.code === error.code));
}

export function courtRecordsErrorText(error: unknown, fallback: string): string {
  if (isValidation(error) && !isRule(error, RECORDS_RULES)) {
    const first = fromEscavador(error.message) ? 'O Escavador recusou a solicitação de autos. Tente novamente.' : error.message;
    return `${first} ${TWO_FACTOR_ADVICE}`;
  }
  return errorTextOf(error, RECORDS_RULES, 'Não foi possível concluir a operação no autos.', fallback);
}

// ---- Two-factor key ----

export const TWO_FACTOR_KEY_TEXT = 'A chave 2FA deve estar em Base32: letras A–Z e números 2–7, com 16 a 64 caracteres.';

/** Whether a key, white space removed, is RFC 4648 Base32 of 16 to 64 characters before any "=" padding. */
export function isTwoFactorKey(typed: string): boolean {
  const match = /^([A-Z2-7]*)(=*)$/.exec(typed.replace(/\s/g, ''));
  if (!match) return false;
  const length = (match[1] as string).length;
  return length >= 16 && length <= 64;
}

// ---- Court records ----

export const RECORDS_STATUS: Readonly<Record<string, { tone: Tone; label: string; sentence: string }>> = {
  PENDENTE: { tone: 'warning', label: 'Pendente', sentence: 'O Escavador está buscando os autos no tribunal.' },
  SUCESSO: { tone: 'success', label: 'Sucesso', sentence: 'Autos disponíveis — os documentos estão listados abaixo.' },
  ERRO: { tone: 'danger', label: 'Erro', sentence: 'A busca falhou. Solicite os autos novamente.' },
};

export function recordsStatusDisplay(status: string): { tone: Tone; label: string; sentence: string } {
  return ownEntry(RECORDS_STATUS, status) ?? { tone: 'neutral', label: status, sentence: 'Estado informado pelo Escavador.' };
}

/**
 * The trimmed name, or "documento-autos-{id}"; ".pdf" added unless it ends in a 2–5 letter-or-digit extension. The
 * name's direction controls are left out: the file manager draws a saved name as it is, and an override in it would
 * disguise the extension there.
 */
export function documentFileName(document: { id: string; nome: string | null }): string {
  const name = shownText(document.nome ?? '').trim() || `documento-autos-${document.id}`;
  return /\.[A-Za-z0-9]{2,5}$/.test(name) ? name : `${name}.pdf`;
}
