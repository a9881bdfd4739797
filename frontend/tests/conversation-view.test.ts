// The conversation screens' rules apart from their components: the composer's limits, chips and help line, the
// confirmation cards' fields and outcomes, the cutting of a streamed answer into blocks and bounded pieces, the bound
// on its nesting, its drawing a slice at a time, and the list's times.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { renderToStaticMarkup } from 'react-dom/server';
import { flushSync } from 'react-dom';
import Markdown from 'react-markdown';
import { describe, expect, it, vi } from 'vitest';
import { admitFiles, chipText, helpLine, leftOutNotice } from '../main/composer/rules';
import { BlockSplitter, hasDefinitions, PIECE } from '../main/screens/conversation/block-splitter';
import { AnswerMarkdown } from '../main/screens/conversation/markdown';
import { boundNesting, MAX_NESTING } from '../main/screens/conversation/nesting-bound';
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

/** The splitter's pieces once `text` has come in `chunk` characters at a time. */
function feed(text: string, chunk: number): string[] {
  const splitter = new BlockSplitter();
  let result = splitter.update('');
  for (let at = chunk; at < text.length + chunk; at += chunk) result = splitter.update(text.slice(0, at));
  return [...result.completed, result.open];
}

const TABLE_HEAD = '| Ato | Prazo |\n|---|---|\n';
const TABLE_ROWS = Array.from({ length: 400 }, (_, i) => `| Ato ${i} | ${i} dias |`).join('\n');
const CODE_LINES = Array.from({ length: 600 }, (_, i) => `const linha${i} = ${i};`).join('\n');

describe('pieces of a long block', () => {
  it.each([
    { name: 'a line without a blank', text: 'x'.repeat(10_000), chunk: 10_000, head: '', lengths: [PIECE, PIECE, 1808] },
    { name: 'a line of words as it streams', text: 'palavra '.repeat(1_500), chunk: 700, head: '', atBlanks: true },
    { name: 'a table', text: TABLE_HEAD + TABLE_ROWS, chunk: 900, head: TABLE_HEAD },
    { name: 'a code block', text: `~~~js\n${CODE_LINES}\n~~~`, chunk: 333, head: '~~~js\n' },
    { name: 'wide characters', text: '😀'.repeat(3_000), chunk: 1_001, head: '' },
  ])('cuts $name into pieces no longer than PIECE, each continuing one with its head', ({ text, chunk, head, lengths, atBlanks }) => {
    const pieces = feed(text, chunk);
    expect(pieces.length).toBeGreaterThan(1);
    if (lengths) expect(pieces.map((piece) => piece.length)).toEqual(lengths);
    for (const piece of pieces) {
      expect(piece.length).toBeLessThanOrEqual(PIECE);
      expect(piece).not.toMatch(/[\uD800-\uDBFF]$/);
    }
    for (const piece of pieces.slice(1)) expect(piece.startsWith(head)).toBe(true);
    if (atBlanks) for (const piece of pieces.slice(0, -1)) expect(piece.endsWith(' ')).toBe(true);
    // Nothing is lost or repeated but the heads.
    expect(pieces.map((piece, index) => (index === 0 ? piece : piece.slice(head.length))).join('')).toBe(text);
  });

  it.each([
    ['numbered items', '1. ', '1\\. ', 'ol'],
    ['quotes', '> ', '\\> ', 'blockquote'],
  ])('goes on as text where a line of %s is cut, nesting only as deep as the bound', (_, marker, escaped, element) => {
    const text = `${marker.repeat(5_000)}fim`;
    for (const chunk of [700, text.length]) {
      const pieces = feed(text, chunk);
      expect(pieces.length).toBeGreaterThan(2);
      for (const piece of pieces.slice(1)) expect(piece.startsWith(escaped)).toBe(true);
      expect(pieces.map((piece, index) => (index === 0 ? piece : piece.replace(escaped, marker))).join('')).toBe(text);
      const html = pieces.map((piece) => renderToStaticMarkup(Markdown({ children: boundNesting(piece) }))).join('');
      expect(html.match(new RegExp(`<${element}>`, 'g'))?.length).toBe(MAX_NESTING);
    }
  });

  it.each([
    ['as it streams', 1_000],
    ['at once', Infinity],
  ])('gives the block after a table no head of it, %s', (_, chunk) => {
    // The table and the paragraph after it are more than a piece together: the piece is cut where the paragraph starts.
    const table = TABLE_HEAD + TABLE_ROWS.split('\n').slice(0, 150).join('\n');
    const paragraph = 'Depois da tabela. '.repeat(80).trim();
    const text = `${table}\n\n${paragraph}\n\n| a |`;
    expect(feed(text, Math.min(chunk, text.length)).slice(-2)).toEqual([paragraph, '| a |']);
  });
});

describe('nesting bound', () => {
  it.each([
    ['quotes on one line', `${'> '.repeat(40)}x`, `${'> '.repeat(32)}\\> ${'> '.repeat(7)}x`],
    ['quotes without blanks', `${'>'.repeat(40)} x`, `${'>'.repeat(32)}\\${'>'.repeat(8)} x`],
    ['bullets', `${'- '.repeat(40)}x`, `${'- '.repeat(32)}\\- ${'- '.repeat(7)}x`],
    ['numbered items', `${'1. '.repeat(40)}x`, `${'1. '.repeat(32)}1\\. ${'1. '.repeat(7)}x`],
    ['an item indented past the bound', `- a\n${' '.repeat(70)}- x`, `- a\n${' '.repeat(70)}\\- x`],
    ['one run of emphasis', `${'*'.repeat(40)}x${'*'.repeat(40)}`, `${'\\*'.repeat(40)}x${'*'.repeat(40)}`],
    ['emphasis opened word by word', `${'*a '.repeat(40)}x`, `${'*a '.repeat(32)}${'\\*a '.repeat(8)}x`],
    ['strikethrough', `${'~~a '.repeat(20)}x`, `${'~~a '.repeat(16)}${'\\~\\~a '.repeat(4)}x`],
    ['brackets', `${'['.repeat(40)}x${']'.repeat(40)}`, `${'['.repeat(32)}${'\\['.repeat(8)}x${']'.repeat(40)}`],
    ['spans opened over several lines', '*a\n'.repeat(40), `${'*a\n'.repeat(32)}${'\\*a\n'.repeat(8)}`],
  ])('escapes %s past the bound', (_, text, bounded) => {
    expect(boundNesting(text)).toBe(bounded);
  });

  it.each([
    ['lists and quotes a few levels deep', '- a\n  - b\n    1. c\n       > d\n       > > e'],
    ['much emphasis and many links, each closed', '**Art. 5º**, _caput_, ~~revogado~~ e [CF](https://planalto.gov.br). '.repeat(300)],
    ['a rule of many dashes', '- '.repeat(40).trim()],
    ['escaped characters', '\\* \\[ \\_ '.repeat(100)],
    ['unclosed marks in paragraphs apart', `${'*a '.repeat(20)}\n\n${'*a '.repeat(20)}`],
  ])('leaves %s as they are', (_, text) => {
    expect(boundNesting(text)).toBe(text);
  });

  it('renders ten thousand levels as the bound and the rest as text', () => {
    const html = renderToStaticMarkup(Markdown({ children: boundNesting(`${'> '.repeat(10_000)}fundo`) }));
    expect(html.match(/<blockquote>/g)).toHaveLength(MAX_NESTING);
    expect(html).toContain(`${'&gt; '.repeat(9_967)}fundo`);
  });
});

describe('drawing a long answer', () => {
  it('parses a slice of its pieces in a render and the rest in the tasks after it', async () => {
    let clock = 0;
    // Every reading of the clock finds it 5 ms later, so a render's slice runs out after its first pieces.
    const now = vi.spyOn(performance, 'now').mockImplementation(() => (clock += 5));
    const text = Array.from({ length: 40 }, (_, i) => `Parágrafo ${i}.`).join('\n\n');
    const host = document.createElement('div');
    const root = createRoot(host);
    try {
      flushSync(() => root.render(createElement(AnswerMarkdown, { text, streaming: false })));
      const first = host.querySelectorAll('p').length;
      expect(first).toBeGreaterThan(0);
      expect(first).toBeLessThan(40);
      await vi.waitFor(() => expect(host.querySelectorAll('p').length).toBe(40), { timeout: 20_000 });
      expect(host.querySelector('p:last-child')?.textContent).toBe('Parágrafo 39.');
    } finally {
      root.unmount();
      now.mockRestore();
    }
  }, 30_000);
});

describe('conversation list', () => {
  it('shows today as "Hoje" and other days by date', () => {
    const now = new Date(2026, 11, 14, 18, 0);
    expect(conversationTime(new Date(2026, 11, 14, 9, 5).getTime(), now)).toBe('Hoje às 09:05');
    expect(conversationTime(new Date(2026, 11, 13, 23, 59).getTime(), now)).toBe('13/12/2026 às 23:59');
  });
});
