// What the agenda and the account cards of the settings screen share about the office's e-mail and calendar
// connections: the error texts of each kind (and the error-table rule the certificate card's texts use too) and the
// provider labels.
import { ApiError } from '../shared/service-request';
import { formatDateTime } from './format';
import { ownEntry } from './labels';

/** One line of an error table: matches a status or a code (either suffices), first match wins. */
export interface ErrorRule {
  status?: number;
  code?: string;
  text: string;
}

/**
 * The text of the first rule the error matches; then, for a 400 that says something, the service's own words;
 * else `otherwise`. Only service errors are looked at: anything else gets `fallback`.
 */
export function errorTextOf(error: unknown, rules: readonly ErrorRule[], otherwise: string, fallback: string): string {
  if (!(error instanceof ApiError)) return fallback;
  const rule = rules.find((r) => (r.status !== undefined && r.status === error.status) || (r.code !== undefined && r.code === error.code));
  if (rule) return rule.text;
  if (error.status === 400 && error.message.trim() !== '') return error.message;
  return otherwise;
}

const RATE_LIMITED = 'Muitas operações em sequência. Aguarde um momento e tente de novo.';

const EMAIL_RULES: readonly ErrorRule[] = [
  { status: 404, code: 'email_not_connected', text: 'Nenhuma conta de e-mail conectada — conecte uma antes de continuar.' },
  { status: 502, code: 'provider_unavailable', text: 'O e-mail do escritório está indisponível agora. Tente novamente mais tarde.' },
  { status: 429, code: 'provider_rate_limited', text: RATE_LIMITED },
];

const CALENDAR_RULES: readonly ErrorRule[] = [
  { status: 404, code: 'calendar_not_connected', text: 'Nenhuma agenda conectada — conecte a agenda do escritório antes de continuar.' },
  {
    status: 409,
    code: 'calendar_auth_expired',
    text: 'A conexão com a agenda expirou. Reconecte a conta em Configurações › Calendário do escritório.',
  },
  { status: 502, code: 'provider_unavailable', text: 'O calendário do escritório está indisponível agora. Tente novamente mais tarde.' },
  { status: 429, code: 'provider_rate_limited', text: RATE_LIMITED },
];

/** The e-mail operations' failure text; `fallback` for anything that is not a service error. */
export function emailErrorText(error: unknown, fallback: string): string {
  return errorTextOf(error, EMAIL_RULES, 'Não foi possível concluir a operação no e-mail do escritório.', fallback);
}

/** The calendar operations' failure text; `fallback` for anything that is not a service error. */
export function calendarErrorText(error: unknown, fallback: string): string {
  return errorTextOf(error, CALENDAR_RULES, 'Não foi possível concluir a operação no calendário do escritório.', fallback);
}

export type AccountKind = 'email' | 'calendar';

export const accountErrorText = (kind: AccountKind, error: unknown, fallback: string): string =>
  kind === 'email' ? emailErrorText(error, fallback) : calendarErrorText(error, fallback);

const CARD_PROVIDERS: Readonly<Record<string, string>> = { smtp_imap: 'SMTP/IMAP', google: 'Google', microsoft: 'Microsoft' };
const LINK_PROVIDERS: Readonly<Record<string, string>> = { google: 'Google', microsoft: 'Outlook' };

/** The provider as the cards name it; an unknown word unchanged. */
export function providerLabel(provider: string | null | undefined): string {
  if (!provider) return '';
  return ownEntry(CARD_PROVIDERS, provider) ?? provider;
}

/** The provider as an event's link names it ("Abrir no …"). */
export function linkProviderLabel(provider: string | null | undefined): string {
  return ownEntry(LINK_PROVIDERS, provider) ?? 'calendário';
}

/** " · conectada em dd/mm/aaaa hh:mm", or nothing when the date is not known. */
export function connectedAtSuffix(connectedAt: string | null | undefined): string {
  return connectedAt ? ` · conectada em ${formatDateTime(connectedAt)}` : '';
}

/** The OAuth providers' names on the buttons that connect through them. */
export const PROVIDER_NAMES = { google: 'Google', microsoft: 'Microsoft' } as const;

/** The OAuth providers a deployment offers, in the order the buttons show them. */
export function offeredProviders(oauth: { google: boolean; microsoft: boolean } | null | undefined): ('google' | 'microsoft')[] {
  if (!oauth) return [];
  return (['google', 'microsoft'] as const).filter((provider) => oauth[provider]);
}
