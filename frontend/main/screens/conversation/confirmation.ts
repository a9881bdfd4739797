// What the assistant asks before it writes a file into the case, creates a calendar event or sends an e-mail: the
// card's heading, fields and buttons for each kind, and the line shown once the request is answered.
import { groupDigits, isolated, shownFileName } from '../../format';
import type { ConfirmationStatus, PendingConfirmation } from '../../stores/workspace-store';

export type ConfirmationKind = 'file' | 'event' | 'email';

export function confirmationKind(tool: string): ConfirmationKind {
  if (tool === 'gerar_artefato') return 'file';
  if (tool === 'criar_evento') return 'event';
  return 'email';
}

interface KindTexts {
  heading: string;
  approve: string;
  refuseLabel: string;
  outcomes: Readonly<Record<Exclude<ConfirmationStatus, 'pending'>, string>>;
}

/** While the lawyer's answer is on its way: its outcome is shown once the service has taken it. */
export const ANSWERING_TEXT = 'Enviando a sua resposta…';

export const CONFIRMATION_TEXTS: Readonly<Record<ConfirmationKind, KindTexts>> = {
  file: {
    heading: 'Confirmar gravação de arquivo',
    approve: 'Aprovar gravação',
    refuseLabel: 'Recusar gravação',
    outcomes: {
      approved: 'Gravação aprovada — o arquivo está entrando no caso.',
      rejected: 'Gravação recusada — nenhum arquivo foi gravado.',
      expired: 'A confirmação expirou — nenhum arquivo foi gravado.',
      cancelled: 'Confirmação cancelada — nenhum arquivo foi gravado.',
    },
  },
  event: {
    heading: 'Confirmar criação de evento',
    approve: 'Aprovar criação',
    refuseLabel: 'Recusar criação',
    outcomes: {
      approved: 'Criação aprovada — o evento está entrando na agenda.',
      rejected: 'Criação recusada — nada foi criado.',
      expired: 'A confirmação expirou — nada foi criado.',
      cancelled: 'Confirmação cancelada — nada foi criado.',
    },
  },
  email: {
    heading: 'Confirmar envio de e-mail',
    approve: 'Aprovar envio',
    refuseLabel: 'Recusar envio',
    outcomes: {
      approved: 'Envio aprovado — a mensagem está saindo.',
      rejected: 'Envio recusado — nada foi enviado.',
      expired: 'A confirmação expirou — nada foi enviado.',
      cancelled: 'Confirmação cancelada — nada foi enviado.',
    },
  },
};

export const CONFIRMATION_CLOSED = 'Confirmação encerrada.';

export function outcomeText(kind: ConfirmationKind, status: string): string {
  const outcomes = CONFIRMATION_TEXTS[kind].outcomes;
  return Object.hasOwn(outcomes, status) ? outcomes[status as keyof typeof outcomes] : CONFIRMATION_CLOSED;
}

const shortDateTime = new Intl.DateTimeFormat('pt-BR', { dateStyle: 'short', timeStyle: 'short' });

function moment(text: string | undefined): string | null {
  if (!text) return null;
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? text : shortDateTime.format(at);
}

/** "{start} — {end}", the one present, or "—". */
export function whenText(start: string | undefined, end: string | undefined): string {
  const shown = [moment(start), moment(end)].filter((part): part is string => part !== null);
  return shown.length > 0 ? shown.join(' — ') : '—';
}

/** Names the service gave, joined: each isolated, so a right-to-left override in one cannot turn the next around. */
const names = (items: readonly string[]): string => items.map(isolated).join(', ');

export function confirmationFields(confirmation: PendingConfirmation): [string, string][] {
  const kind = confirmationKind(confirmation.tool);
  const fields: [string, string][] = [];
  const add = (label: string, value: string | undefined | null) => {
    if (value) fields.push([label, value]);
  };
  if (kind === 'file') {
    fields.push(['Arquivo:', confirmation.filename ? shownFileName(confirmation.filename) : '—']);
    const size = typeof confirmation.sizeBytes === 'number' ? ` · ${groupDigits(confirmation.sizeBytes)} bytes` : '';
    fields.push(['Formato:', `${confirmation.format ? isolated(confirmation.format) : 'markdown'}${size}`]);
    add('Conteúdo:', confirmation.contentPreview);
  } else if (kind === 'event') {
    fields.push(['Título:', confirmation.title || '—']);
    fields.push(['Quando:', whenText(confirmation.start, confirmation.end)]);
    if (confirmation.attendees.length > 0) fields.push(['Participantes:', names(confirmation.attendees)]);
    add('Local:', confirmation.location);
    add('Descrição:', confirmation.descriptionPreview);
  } else {
    fields.push(['Para:', confirmation.to.length > 0 ? names(confirmation.to) : '—']);
    if (confirmation.cc.length > 0) fields.push(['Cc:', names(confirmation.cc)]);
    fields.push(['Assunto:', confirmation.subject || '—']);
    add('Mensagem:', confirmation.bodyPreview);
  }
  return fields;
}
