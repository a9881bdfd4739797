// How the legal work screens word a failed service call: the refusal tables of the import by bar registration and
// of the lookup by CNJ number, and the common order of handling (an unauthenticated answer ends the session, a
// refusal of the service has its table text, anything else is a transport failure written to the console).
import { ApiError } from '../shared/service-request';
import { endsPageSession } from './stores/page-stores';

export const SERVICE_UNREACHABLE = 'Não foi possível falar com o serviço. Verifique a API e a rede.';
export const INVALID_CNJ = 'Número CNJ inválido. Confira os 20 dígitos do processo.';
const SOURCE_UNAVAILABLE = 'A fonte de processos está indisponível agora. Tente novamente mais tarde.';

const matches = (error: ApiError, status: number, code: string) => error.status === status || error.code === code;

/** Why an import by bar registration was refused. */
export function importErrorText(error: ApiError): string {
  if (error.status === 400 && error.message.trim() !== '') return error.message;
  if (matches(error, 404, 'http_404'))
    return 'A API em uso ainda não tem a importação de casos — ela chega com a próxima implantação da API.';
  if (matches(error, 422, 'invalid_subject_query')) return 'OAB inválida. Informe o número e a UF — por exemplo, 123456/SP.';
  if (matches(error, 429, 'provider_rate_limited'))
    return 'O limite de consultas do provedor foi atingido. Aguarde a contagem e tente de novo.';
  if (matches(error, 502, 'provider_unavailable')) return SOURCE_UNAVAILABLE;
  return 'Não foi possível importar os processos. Verifique a API e a rede.';
}

/** Why a lookup or an addition by CNJ number was refused (the processes screen shares it). */
export function lookupErrorText(error: ApiError): string {
  if (matches(error, 422, 'invalid_cnj')) return INVALID_CNJ;
  if (matches(error, 404, 'process_not_found')) return 'Processo não encontrado na fonte de dados.';
  if (matches(error, 429, 'provider_rate_limited')) return 'Muitas consultas em sequência. Aguarde um momento e tente de novo.';
  if (matches(error, 502, 'provider_unavailable')) return SOURCE_UNAVAILABLE;
  return 'Não foi possível consultar o processo. Verifique a API e a rede.';
}

/**
 * The text a failed call shows: null when the failure ended the session (nothing else is shown), the table's text
 * for a refusal of the service, else the transport failure's, whose cause goes to the console under `what`.
 */
export function failureText(error: unknown, tableText: (error: ApiError) => string, what: string): string | null {
  if (endsPageSession(error)) return null;
  if (error instanceof ApiError) return tableText(error);
  console.error(what, error);
  return SERVICE_UNREACHABLE;
}
