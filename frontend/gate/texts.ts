// What the panel writes on screen, as plain text. The panel puts these into the page with textContent only, so
// nothing a service or a probe report returns can turn into markup.
import { ServiceError, type ProcessParty, type ProcessRole } from './service';

export const DASH = '—';

export const texts = {
  noSession: 'Sem sessão.',
  session: (who: string) => `Sessão: ${who}`,
  authenticating: 'Autenticando…',
  signInFailed: 'Não foi possível autenticar. Confira as credenciais.',
  anonymousFailed: 'Não foi possível abrir uma sessão anônima neste projeto.',

  organizationNoSession: 'Entre para ler o dado.',
  organizationReading: 'Lendo o dado pelo serviço…',
  organizationRead: 'Linha lida da tabela de domínio pela API.',
  sessionExpired: 'Sessão expirada ou inválida. Entre novamente.',
  organizationNotFound: 'Nenhum dado visível nesta organização.',
  organizationUnlinked: 'A sessão não está vinculada a nenhuma organização.',
  serviceUnreachable: 'Não foi possível falar com o serviço. Verifique a API e a rede.',

  lookupSignedOut: 'Entre para consultar um processo pelo número CNJ.',
  lookupReady: 'Informe o número CNJ do processo e consulte a fonte de dados.',
  lookupNoSession: 'Entre para consultar um processo.',
  lookupRunning: 'Consultando o processo na fonte de dados…',
  lookupDone: 'Processo lido pela API, da fonte de dados até aqui.',

  catalogueReady: 'Cinco sondagens prontas. Cada uma grava desfecho e evidência.',
  catalogueFailed: (error: string) => `Não foi possível carregar o catálogo de sondagens: ${error}`,
  audioDirFailed: (error: string) => `não resolvido (${error})`,
  runProbe: 'Rodar sondagem',
  probeRunning: 'Rodando…',
  itemRunning: 'Rodando a sondagem…',
  itemFailed: (error: string) => `Falha ao rodar: ${error}`,
  audioPath: (path: string) => `Áudio (local): ${path}`,
  statusRunning: (label: string) => `Rodando a sondagem de ${lower(label)}…`,
  statusReport: (label: string, worked: boolean) =>
    `Sondagem de ${lower(label)}: ${worked ? 'funcionou' : 'não funcionou'} — registro gravado em data/gate-audio/records.jsonl.`,
  statusRejected: 'A sondagem não pôde ser executada.',
  overlayClosed: 'Overlay fechado.',
  overlayCloseFailed: (error: string) => `Não foi possível fechar o overlay: ${error}`,

  bridgeStartFailed: (error: string) => `A ponte não subiu: ${error}`,
  bridgeRegisterFailed: (error: string) => `O registro falhou: ${error}`,
  bridgeStopFailed: (error: string) => `Não foi possível derrubar a ponte: ${error}`,
} as const;

function lower(label: string): string {
  return label.toLocaleLowerCase('pt-BR');
}

/** A rejection as the user reads it: command errors are texts already. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// ---- Process lookup ------------------------------------------------------------------------------------------

const LOOKUP_FAILURES: readonly { status: number; code: string; message: string }[] = [
  { status: 422, code: 'invalid_cnj', message: 'Número CNJ inválido. Confira os 20 dígitos do processo.' },
  { status: 404, code: 'process_not_found', message: 'Processo não encontrado na fonte de dados.' },
  {
    status: 429,
    code: 'provider_rate_limited',
    message: 'Muitas consultas em sequência. Aguarde um momento e tente de novo.',
  },
  {
    status: 502,
    code: 'provider_unavailable',
    message: 'A fonte de processos está indisponível agora. Tente novamente mais tarde.',
  },
];

/** The line for a failed lookup other than an expired session. A row matches on its status or on its code. */
export function lookupFailureMessage(error: unknown): string {
  if (!(error instanceof ServiceError)) return texts.serviceUnreachable;
  const row = LOOKUP_FAILURES.find(({ status, code }) => status === error.status || code === error.code);
  return row?.message ?? 'Não foi possível consultar o processo. Verifique a API e a rede.';
}

/** NNNNNNN-DD.AAAA.J.TR.OOOO for the 20 digits of a CNJ number; anything else as it came. */
export function formatCnj(cnj: string | null | undefined): string {
  if (cnj === null || cnj === undefined) return DASH;
  const parts = /^(\d{7})(\d{2})(\d{4})(\d)(\d{2})(\d{4})$/.exec(cnj);
  if (!parts) return cnj;
  const [, seq, check, year, justice, court, origin] = parts;
  return `${seq}-${check}.${year}.${justice}.${court}.${origin}`;
}

/** DD/MM/YYYY for a YYYY-MM-DD date; other texts as they are. */
export function formatDate(text: string | null | undefined): string {
  if (text === null || text === undefined) return DASH;
  const parts = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return parts ? `${parts[3]}/${parts[2]}/${parts[1]}` : text;
}

export function orDash(value: string | number | null | undefined): string {
  return value === null || value === undefined ? DASH : String(value);
}

function poleText(pole: string | null): string {
  if (pole === 'ATIVO') return 'polo ativo';
  if (pole === 'PASSIVO') return 'polo passivo';
  return (pole ?? '').toLocaleLowerCase('pt-BR');
}

function roleText(role: ProcessRole): string {
  return `${role.label ?? ''} (${poleText(role.pole)})`;
}

/**
 * What follows a party's name: " — " and the document and roles ("role (pole)"), comma-separated, then
 * " · Advogados: …" when there are lawyers. The dash always follows the name, so every party line has one shape.
 */
export function partyDetails(party: ProcessParty): string {
  const facts = [...(party.document ? [party.document] : []), ...(party.roles ?? []).map(roleText)];
  const lawyers = party.lawyers ?? [];
  return ` — ${facts.join(', ')}` + (lawyers.length > 0 ? ` · Advogados: ${lawyers.join(', ')}` : '');
}

// ---- Probes --------------------------------------------------------------------------------------------------

export const PROBE_HINTS: Readonly<Record<string, string>> = {
  microphone: 'Pede a permissão do sistema e captura 3 s do microfone padrão.',
  system_audio:
    'Captura 3 s do áudio do sistema pelo caminho nativo (ScreenCaptureKit no macOS, WASAPI loopback no Windows). Abra um áudio qualquer antes de rodar.',
  overlay:
    'Cria a janela de overlay no canto superior direito e mede o tempo até aparecer. Olhe a tela: o que se mede é a interferência visual, não exclusão de captura.',
  transcription:
    'Fluxo on-device: 6 s de microfone, janelas de 500 ms, resultado parcial na tela com a latência de cada janela. O motor é um substituto local; o modelo é da entrada 1.4.',
  shortcuts:
    'Registra o atalho global Cmd/Ctrl+Shift+Y (30 s de espera). Antes de pressionar, coloque o foco em outro aplicativo e volte — é isso que a sondagem mede.',
};

export interface ProbeReport {
  platform: string;
  capability: string;
  outcome: string;
  evidence: string;
  audioPath: string | null;
  recordedAt: string;
}

export function reportWorked(report: ProbeReport): boolean {
  return report.outcome === 'worked';
}

export function outcomeLine(report: ProbeReport): string {
  return `${reportWorked(report) ? 'Funcionou' : 'Não funcionou'} · ${report.platform} · ${report.recordedAt}`;
}

export interface TranscriptionPartial {
  index: number;
  latencyMs: number;
  windowClosedAtMs: number;
  text: string;
}

/** One partial as it reached the screen; the arrival time needs the moment the window closed, when known. */
export function partialLine(partial: TranscriptionPartial, nowMs: number): string {
  const arrival =
    partial.windowClosedAtMs > 0 ? ` · chegou à tela ${Math.round(nowMs - partial.windowClosedAtMs)} ms` : '';
  return `${partial.index} · motor ${partial.latencyMs} ms${arrival} · ${partial.text}`;
}
