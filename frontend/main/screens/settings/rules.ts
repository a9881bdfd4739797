// The settings cards' rules that do not need the page: the API address, the agent form's limits, the office form's
// conversions, the picture limits, the scheduled actions' lines and the diagnostics rows.
import { normalizeServiceAddress, writeApiBaseUrlOverride } from '../../../shared/session';
import type {
  AccountPermissions,
  AgentDiagnostics,
  EmailConnection,
  Job,
  OfficeProfile,
  OfficeProfileWrite,
} from '../../../shared/service-surface';

// ---- API connection ----

/** What the address field means: trimmed, without trailing "/". */
export const workingAddress = (text: string): string => text.trim().replace(/\/+$/, '');

/** Saving is offered when the address is given and differs from the one in force. */
export function canSaveAddress(working: string, override: string | null, buildTime: string): boolean {
  return working !== '' && working !== (override ?? buildTime);
}

export const ADDRESS_TEXTS = {
  restored: 'Conexão restaurada para o padrão da instalação.',
  saved: 'Conexão atualizada. As próximas requisições usam este endereço.',
  refused: 'Endereço recusado: use https:// (http:// só para este computador).',
} as const;

/**
 * Saves the address: the build-time one removes the override; one the pages would not use (not an http(s) address,
 * or plain http to another computer in a release build, which would carry the user's token in clear) is refused
 * instead of being stored and silently ignored; any other becomes the override.
 */
export function saveAddress(working: string, buildTime: string): { ok: boolean; text: string } {
  if (working === buildTime) {
    writeApiBaseUrlOverride(null);
    return { ok: true, text: ADDRESS_TEXTS.restored };
  }
  if (normalizeServiceAddress(working) === null) return { ok: false, text: ADDRESS_TEXTS.refused };
  writeApiBaseUrlOverride(working);
  return { ok: true, text: ADDRESS_TEXTS.saved };
}

// ---- Agent settings ----

export const RESPONSE_TIMES_MS = [15000, 30000, 45000, 60000, 90000, 120000, 180000] as const;

export const responseTimeLabel = (ms: number): string => `${ms / 1000} segundos`;

/** top_k is a whole number from 1 to 20. */
export function isValidTopK(text: string): boolean {
  return /^\d+$/.test(text.trim()) && Number(text) >= 1 && Number(text) <= 20;
}

// ---- Office ----

const digitsOf = (text: string): string => text.replace(/\D/g, '');

/** NN.NNN.NNN/NNNN-NN when exactly 14 digits are stored, else as stored. */
export function formatCnpj(stored: string | null): string {
  if (stored === null) return '';
  const d = stored;
  return /^\d{14}$/.test(d) ? `${d.slice(0, 2)}.${d.slice(2, 5)}.${d.slice(5, 8)}/${d.slice(8, 12)}-${d.slice(12)}` : d;
}

/** NNNNN-NNN when exactly 8 digits are stored, else as stored. */
export function formatCep(stored: string | null): string {
  if (stored === null) return '';
  return /^\d{8}$/.test(stored) ? `${stored.slice(0, 5)}-${stored.slice(5)}` : stored;
}

/** Addresses typed with commas: each trimmed, empty ones dropped. */
export function splitEmails(text: string): string[] {
  return text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

export interface OfficeForm {
  name: string;
  razaoSocial: string;
  cnpj: string;
  website: string;
  phone: string;
  contactEmails: string;
  endereco: string;
  cep: string;
  instagram: string;
  linkedin: string;
  descricao: string;
  unidade: string;
}

export function officeFormOf(profile: OfficeProfile | null, name: string): OfficeForm {
  const text = (value: string | null | undefined) => value ?? '';
  return {
    name,
    razaoSocial: text(profile?.razaoSocial),
    cnpj: formatCnpj(profile?.cnpj ?? null),
    website: text(profile?.website),
    phone: text(profile?.phone),
    contactEmails: (profile?.contactEmails ?? []).join(', '),
    endereco: text(profile?.endereco),
    cep: formatCep(profile?.cep ?? null),
    instagram: text(profile?.instagram),
    linkedin: text(profile?.linkedin),
    descricao: text(profile?.descricao),
    unidade: text(profile?.unidade),
  };
}

export function officeWriteOf(form: OfficeForm): OfficeProfileWrite {
  return {
    razao_social: form.razaoSocial,
    cnpj: digitsOf(form.cnpj),
    website: form.website,
    contact_emails: splitEmails(form.contactEmails),
    phone: form.phone,
    endereco: form.endereco,
    cep: digitsOf(form.cep),
    instagram: form.instagram,
    linkedin: form.linkedin,
    descricao: form.descricao,
    unidade: form.unidade,
  };
}

// ---- Pictures ----

export const PICTURE_LIMIT_BYTES = 5 * 1024 * 1024;
export const PICTURE_TYPES = ['image/png', 'image/jpeg'] as const;

export interface PictureTexts {
  wrongType: string;
  tooLarge: string;
  uploadFailed: string;
  done: string;
  otherwise: string;
}

export const PHOTO_TEXTS: PictureTexts = {
  wrongType: 'A foto deve ser uma imagem JPG ou PNG.',
  tooLarge: 'A foto passa de 5 MB.',
  uploadFailed: 'O envio da foto falhou. Tente novamente.',
  done: 'Foto atualizada.',
  otherwise: 'Não foi possível enviar a foto.',
};

export const LOGO_TEXTS: PictureTexts = {
  wrongType: 'O logo deve ser uma imagem JPG ou PNG.',
  tooLarge: 'O logo passa de 5 MB.',
  uploadFailed: 'O envio do logo falhou. Tente novamente.',
  done: 'Logo atualizado.',
  otherwise: 'Não foi possível enviar o logo.',
};

/** Why a picture cannot be sent, checked before any request; null when it can. */
export function pictureProblem(file: { type: string; size: number }, texts: PictureTexts): string | null {
  if (!(PICTURE_TYPES as readonly string[]).includes(file.type)) return texts.wrongType;
  if (file.size > PICTURE_LIMIT_BYTES) return texts.tooLarge;
  return null;
}

// ---- Date-times with seconds ----

const two = (n: number) => String(n).padStart(2, '0');

/** dd/mm/aaaa hh:mm:ss in local time; the text itself when it is no date. */
export function formatDateTimeSeconds(text: string): string {
  const at = new Date(text);
  if (Number.isNaN(at.getTime())) return text;
  return `${two(at.getDate())}/${two(at.getMonth() + 1)}/${at.getFullYear()} ${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

// ---- Scheduled actions ----

export function runResultWord(status: string | null): string {
  if (status === 'completed') return 'concluída';
  if (status === 'failed') return 'falhou';
  return 'aguardando confirmação';
}

/** The line under a scheduled action's question, after its schedule: next and last runs. */
export function jobRunsText(job: Job): string {
  let text = '';
  if (job.nextRunAt && job.enabled) text += ` · próxima execução ${formatDateTimeSeconds(job.nextRunAt)}`;
  if (job.lastRunAt) text += ` · última ${formatDateTimeSeconds(job.lastRunAt)}: ${runResultWord(job.lastStatus)}`;
  return text;
}

export function jobPauseText(job: Job): string | null {
  if (job.enabled) return null;
  return job.pauseReason === 'confirmation'
    ? 'Pausada: a execução precisava da sua confirmação e nada foi feito.'
    : 'Pausada.';
}

// ---- Diagnostics ----

export interface DiagnosticsRow {
  label: string;
  value: string;
  good: boolean;
}

export function diagnosticsRows(diagnostics: AgentDiagnostics, apiBaseUrl: string): DiagnosticsRow[] {
  const mcp = diagnostics.legalMcp;
  // The service may name no host; the state then stands alone.
  const host = mcp.urlHost ? ` — ${mcp.urlHost}` : '';
  return [
    { label: 'API do Quillmora', value: `conectado — ${apiBaseUrl}`, good: true },
    {
      label: 'Agente (vevod-ive)',
      value: !mcp.configured ? 'não configurado no servidor' : `${mcp.reachable ? 'operacional' : 'sem resposta'}${host}`,
      good: mcp.configured && mcp.reachable,
    },
    {
      label: 'Dados processuais (Escavador)',
      value: diagnostics.escavador.configured ? 'configurado no servidor' : 'não configurado no servidor',
      good: diagnostics.escavador.configured,
    },
  ];
}

// ---- Office e-mail form ----

export interface EmailForm {
  email: string;
  imapHost: string;
  imapPort: string;
  smtpHost: string;
  smtpPort: string;
  password: string;
}

export const EMPTY_EMAIL_FORM: EmailForm = {
  email: '',
  imapHost: '',
  imapPort: '993',
  smtpHost: '',
  smtpPort: '465',
  password: '',
};

const ADDRESS_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

const isPort = (text: string): boolean => {
  const port = Number(text);
  return Number.isInteger(port) && port >= 1 && port <= 65535;
};

/** Why the form cannot be sent, first failure wins; null when it can. */
export function emailFormProblem(form: EmailForm): string | null {
  if (!ADDRESS_PATTERN.test(form.email.trim())) return 'Informe um endereço de e-mail válido.';
  if (form.imapHost.trim() === '' || form.smtpHost.trim() === '') return 'Informe os servidores de IMAP e de SMTP.';
  if (!isPort(form.imapPort) || !isPort(form.smtpPort)) return 'As portas devem ser números entre 1 e 65535.';
  if (form.password === '') return 'Informe a senha da conta.';
  return null;
}

/** The connection request: TLS always, the password exactly as typed. */
export function emailConnectionOf(form: EmailForm, permissions: AccountPermissions): EmailConnection {
  return {
    email: form.email.trim(),
    imap: { host: form.imapHost.trim(), port: Number(form.imapPort), tls: true },
    smtp: { host: form.smtpHost.trim(), port: Number(form.smtpPort), tls: true },
    password: form.password,
    agent_can_read: permissions.agent_can_read,
    agent_can_send: permissions.agent_can_send,
  };
}
