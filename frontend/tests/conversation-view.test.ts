// The conversation screens' rules apart from their components: the composer's limits, chips and help line, the
// confirmation cards' fields and outcomes, the cutting of a streamed answer into blocks, and the list's times.
import { describe, expect, it } from 'vitest';
import { admitFiles, chipText, helpLine, leftOutNotice } from '../main/composer/rules';
import { BlockSplitter, hasDefinitions } from '../main/screens/conversation/block-splitter';
import {
  CONFIRMATION_TEXTS,
  confirmationFields,
  confirmationKind,
  outcomeText,
  whenText,
} from '../main/screens/conversation/confirmation';
import { isolated } from '../main/format';
import { conversationTime } from '../main/screens/conversations';
import type { ComposerAttachment } from '../main/stores/conversation-rules';
import type { PendingConfirmation } from '../main/stores/workspace-store';

const attachment = (over: Partial<ComposerAttachment>): ComposerAttachment => ({
  id: 'att-1',
  name: 'a.pdf',
  sizeBytes: 1,
  kind: 'document',
  status: 'uploading',
  progress: 0,
  ...over,
});

describe('composer limits', () => {
  const held = (documents: number, images: number) => [
    ...Array.from({ length: documents }, () => ({ kind: 'document' as const })),
    ...Array.from({ length: images }, () => ({ kind: 'image' as const })),
  ];
  const files = (...names: string[]) => names.map((name) => ({ name }));

  it.each([
    [held(5, 3), files('1.png', '2.PNG', '3.jpg', '4.jpeg'), ['1.png'], 3],
    [held(10, 0), files('a.pdf'), [], 1],
    [held(0, 0), files('a.pdf', 'b.png', 'c.txt'), ['a.pdf', 'b.png', 'c.txt'], 0],
    [held(6, 0), files('1.png', '2.png', '3.png', '4.png', '5.png', 'x.pdf'), ['1.png', '2.png', '3.png', '4.png'], 2],
    [held(0, 4), files('1.png', 'x.pdf'), ['x.pdf'], 1],
  ])('holding %j, %j gives %j and leaves %d out', (attachments, chosen, accepted, leftOut) => {
    const result = admitFiles(chosen, attachments);
    expect(result.accepted.map((f) => f.name)).toEqual(accepted);
    expect(result.leftOut).toBe(leftOut);
  });

  it('words the notice', () => {
    expect(leftOutNotice(3)).toBe('Limite da pergunta: 10 arquivos, até 4 imagens — 3 ficaram de fora.');
  });

  it.each([
    [{ status: 'uploading', progress: 0 }, 'Enviando…'],
    [{ status: 'uploading', progress: 0.426 }, 'Enviando 43%'],
    [{ status: 'registered' }, 'Indexando…'],
    [{ status: 'registered', kind: 'image' }, 'No caso'],
    [{ status: 'indexed' }, 'No caso'],
    [{ status: 'failed', error: 'O envio do arquivo falhou. Tente novamente.' }, 'O envio do arquivo falhou. Tente novamente.'],
    [{ status: 'failed' }, 'Falhou'],
  ] as const)('chip of %j reads %j', (over, text) => expect(chipText(attachment(over))).toBe(text));

  it.each([
    ['followup', 'gate', 'notice', true, 'gate'],
    ['primary', null, 'notice', false, 'notice'],
    ['followup', null, null, true, 'O Quilla está preparando a resposta — envie a próxima pergunta quando terminar.'],
    ['followup', null, null, false, 'A resposta é fundamentada em fontes citadas — revise antes de usar.'],
    ['primary', null, null, true, null],
  ] as const)('%s help with gate %j, notice %j, disabled %s: %j', (variant, gate, notice, disabled, line) =>
    expect(helpLine(variant, gate, notice, disabled)).toBe(line),
  );
});

describe('confirmation cards', () => {
  const confirmation = (tool: string, over: Partial<PendingConfirmation> = {}): PendingConfirmation => ({
    confirmationId: 'c1',
    tool,
    status: 'pending',
    to: [],
    cc: [],
    subject: '',
    bodyPreview: '',
    attendees: [],
    descriptionPreview: '',
    ...over,
  });

  it('has twelve outcome texts, and one for any other status', () => {
    const all = Object.values(CONFIRMATION_TEXTS).flatMap((k) => Object.values(k.outcomes));
    expect(new Set(all).size).toBe(12);
    expect(outcomeText('email', 'expired')).toBe('A confirmação expirou — nada foi enviado.');
    expect(outcomeText('file', 'cancelled')).toBe('Confirmação cancelada — nenhum arquivo foi gravado.');
    expect(outcomeText('event', 'approved')).toBe('Criação aprovada — o evento está entrando na agenda.');
    expect(outcomeText('event', 'weird')).toBe('Confirmação encerrada.');
    expect(outcomeText('event', 'toString')).toBe('Confirmação encerrada.');
  });

  it.each([
    ['gerar_artefato', 'file'],
    ['criar_evento', 'event'],
    ['enviar_email', 'email'],
    ['qualquer', 'email'],
  ] as const)('tool %s is a %s confirmation', (tool, kind) => expect(confirmationKind(tool)).toBe(kind));

  it.each([
    [
      confirmation('gerar_artefato', { filename: 'minuta.docx', format: 'docx', sizeBytes: 1234567, contentPreview: 'Texto' }),
      [['Arquivo:', 'minuta.docx'], ['Formato:', `${isolated('docx')} · 1.234.567 bytes`], ['Conteúdo:', 'Texto']],
    ],
    [confirmation('gerar_artefato'), [['Arquivo:', '—'], ['Formato:', 'markdown']]],
    [
      confirmation('criar_evento', { title: 'Audiência', attendees: ['a@x.br', 'b@x.br'], location: 'Fórum' }),
      [['Título:', 'Audiência'], ['Quando:', '—'], ['Participantes:', `${isolated('a@x.br')}, ${isolated('b@x.br')}`], ['Local:', 'Fórum']],
    ],
    [
      confirmation('enviar_email', { to: ['cliente@x.br'], cc: ['socio@x.br'], subject: 'Prazo', bodyPreview: 'Olá' }),
      [['Para:', isolated('cliente@x.br')], ['Cc:', isolated('socio@x.br')], ['Assunto:', 'Prazo'], ['Mensagem:', 'Olá']],
    ],
    [confirmation('enviar_email'), [['Para:', '—'], ['Assunto:', '—']]],
  ])('fields of %#', (given, fields) => expect(confirmationFields(given)).toEqual(fields));

  it('writes when an event happens', () => {
    const start = new Date(2026, 11, 15, 14, 30).toISOString();
    expect(whenText(start, undefined)).toBe('15/12/2026, 14:30');
    expect(whenText(start, 'amanhã cedo')).toBe('15/12/2026, 14:30 — amanhã cedo');
    expect(whenText(undefined, undefined)).toBe('—');
  });
});

describe('streamed answer blocks', () => {
  it('keeps complete blocks as they were while the last one grows', () => {
    const splitter = new BlockSplitter();
    let text = '';
    const seen: (readonly string[])[] = [];
    for (const piece of ['# Tí', 'tulo\n\nUm par', 'ágrafo.\n\n- a\n\n  ainda a\n- b\n\n```\ncódigo\n\nmais\n```\n\nFim']) {
      text += piece;
      seen.push(splitter.update(text).completed);
    }
    const last = splitter.update(text);
    expect(last.completed).toEqual(['# Título', 'Um parágrafo.', '- a\n\n  ainda a\n- b', '```\ncódigo\n\nmais\n```']);
    expect(last.open).toBe('Fim');
    // The same array while no block completes; its blocks the same strings after.
    expect(splitter.update(`${text}!`).completed).toBe(last.completed);
    expect(seen[1]).toEqual(['# Título']);
    expect(last.completed[0]).toBe(seen[1]?.[0]);
  });

  it('starts over when the text is not the one it read with more at its end', () => {
    const splitter = new BlockSplitter();
    splitter.update('Primeiro.\n\nSegundo');
    expect(splitter.update('Outro texto.\n\nFim')).toEqual({ completed: ['Outro texto.'], open: 'Fim' });
  });

  it('knows an answer whose references need the whole text', () => {
    expect(hasDefinitions('Ver nota[^1].\n\n[^1]: CPC.')).toBe(true);
    expect(hasDefinitions('[lei]: https://example.com\n')).toBe(true);
    expect(hasDefinitions('Um [link](https://example.com).')).toBe(false);
  });
});

describe('conversation list', () => {
  it('shows today as "Hoje" and other days by date', () => {
    const now = new Date(2026, 11, 14, 18, 0);
    expect(conversationTime(new Date(2026, 11, 14, 9, 5).getTime(), now)).toBe('Hoje às 09:05');
    expect(conversationTime(new Date(2026, 11, 13, 23, 59).getTime(), now)).toBe('13/12/2026 às 23:59');
  });
});
