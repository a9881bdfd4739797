// The composer's rules apart from its component: how many files a question takes, what each chip says, and the
// line of help under the text.
import type { ComposerAttachment } from '../stores/conversation-rules';
import { isImageFile } from '../uploads/rules';

export const MAX_ATTACHMENTS = 10;
export const MAX_IMAGES = 4;
export const DOCUMENT_ACCEPT = '.pdf,.docx,.txt,.png,.jpg,.jpeg';
export const IMAGE_ACCEPT = '.png,.jpg,.jpeg';

export const COMPOSER_TEXTS = {
  placeholder: 'Pergunte sobre um processo, documento ou questão jurídica…',
  followUpPlaceholder: 'Continuar a conversa…',
  dropPlaceholder: 'Solte o documento aqui',
  tooManyFiles: 'Máximo de 10 arquivos por pergunta',
  tooManyImages: 'Máximo de 4 imagens por pergunta',
  preparing: 'O Quilla está preparando a resposta — envie a próxima pergunta quando terminar.',
  grounded: 'A resposta é fundamentada em fontes citadas — revise antes de usar.',
  sending: 'Enviando a pergunta…',
} as const;

/**
 * Which of the chosen files fit the question beside what is already attached: at most 10 in all, at most 4
 * pictures. Files are taken in order; the rest are left out.
 */
export function admitFiles<F extends { name: string; type?: string }>(
  files: readonly F[],
  attachments: readonly Pick<ComposerAttachment, 'kind'>[],
): { accepted: F[]; leftOut: number } {
  const freeSlots = MAX_ATTACHMENTS - attachments.length;
  let freeImages = MAX_IMAGES - attachments.filter((a) => a.kind === 'image').length;
  const accepted: F[] = [];
  for (const file of files) {
    if (accepted.length >= freeSlots) continue;
    if (isImageFile(file)) {
      if (freeImages <= 0) continue;
      freeImages -= 1;
    }
    accepted.push(file);
  }
  return { accepted, leftOut: files.length - accepted.length };
}

export const leftOutNotice = (count: number): string =>
  `Limite da pergunta: 10 arquivos, até 4 imagens — ${count} ficaram de fora.`;

/** What a chip says of its attachment. */
export function chipText(attachment: ComposerAttachment): string {
  switch (attachment.status) {
    case 'uploading':
      return attachment.progress > 0 ? `Enviando ${Math.round(attachment.progress * 100)}%` : 'Enviando…';
    case 'registered':
      return attachment.kind === 'image' ? 'No caso' : 'Indexando…';
    case 'indexed':
      return 'No caso';
    case 'failed':
      return attachment.error || 'Falhou';
  }
}

/**
 * The help line: the gate's text first, then the limit notice; else, following a conversation, whether the answer
 * is still coming; on the home screen, the keys.
 */
export function helpLine(
  variant: 'primary' | 'followup',
  gate: string | null,
  notice: string | null,
  disabled: boolean,
): string | null {
  if (gate) return gate;
  if (notice) return notice;
  if (variant === 'followup') return disabled ? COMPOSER_TEXTS.preparing : COMPOSER_TEXTS.grounded;
  return null;
}
