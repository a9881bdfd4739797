// The conversation screens' rules apart from their components: the composer's limits, chips and help line, the
// confirmation cards' fields and outcomes, the cutting of a streamed answer into its blocks (and of the block still
// streaming into bounded pieces), the bound on its nesting, answers drawn as the whole text draws, a slice at a time,
// and the list's times.
import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { renderToStaticMarkup } from 'react-dom/server';
import { flushSync } from 'react-dom';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { describe, expect, it, vi } from 'vitest';
import { admitFiles, chipText, helpLine, leftOutNotice } from '../main/composer/rules';
import { BlockSplitter, hasDefinitions, PIECE, withoutBlankEnd, type Block, type OpenBlock } from '../main/screens/conversation/block-splitter';
import { AnswerMarkdown } from '../main/screens/conversation/markdown';
import { parseAnswer } from '../main/screens/conversation/markdown-tree';
import { boundNesting, MAX_NESTING } from '../main/screens/conversation/nesting-bound';
import { OutsideLink } from '../main/screens/conversation/outside-link';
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

// Happy DOM lays nothing out and cannot tell what is on screen: every answer drawn here is taken as in view, as the
// answers of a conversation opened at its end are.
vi.stubGlobal(
  'IntersectionObserver',
  class {
    constructor(readonly report: (seen: { target: Element; isIntersecting: boolean }[]) => void) {}
    observe(target: Element) {
      queueMicrotask(() => this.report([{ target, isIntersecting: true }]));
    }
    unobserve() {}
    disconnect() {}
    takeRecords() {
      return [];
    }
  },
);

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
    const seen: (readonly Block[])[] = [];
    for (const piece of ['# Tí', 'tulo\n\nUm par', 'ágrafo.\n\n- a\n\n  ainda a\n- b\n\n```\ncódigo\n\nmais\n```\n\nFim']) {
      text += piece;
      seen.push(splitter.update(text).completed);
    }
    const last = splitter.update(text);
    expect(last.completed.map((block) => block.text)).toEqual(['# Título', 'Um parágrafo.', '- a\n\n  ainda a\n- b', '```\ncódigo\n\nmais\n```']);
    expect(last.completed.map((block) => text.slice(block.start).startsWith(block.text))).toEqual([true, true, true, true]);
    expect(last.open.last).toBe('Fim');
    // The same array while no block completes; its blocks the same after.
    expect(splitter.update(`${text}!`).completed).toBe(last.completed);
    expect(seen[1]?.map((block) => block.text)).toEqual(['# Título']);
    expect(last.completed[0]).toBe(seen[1]?.[0]);
  });

  it.each([
    ['items that stand apart, then a list of another bullet', '- a\n\n- b\n\n* c\n\nFim', ['- a\n\n- b', '* c']],
    ['numbered items that stand apart, then a list of the other kind', '1. a\n\n2. b\n\n3) c\n\nFim', ['1. a\n\n2. b', '3) c']],
    ['an item after one with a list of its own, then a rule', '- a\n  1. b\n\n- c\n\n- - -\n\nFim', ['- a\n  1. b\n\n- c', '- - -']],
    ['an item indented by a blank, then a list ended by a heading', ' - a\n\n- b\n# T\n\n- c\n\nFim', [' - a\n\n- b\n# T', '- c']],
    ['items that stand apart, then a list ended by a quote', '- a\n\n- b\n> q\n\n- c\n\nFim', ['- a\n\n- b\n> q', '- c']],
    ['a comment over blank lines', 'Texto\n\n<!-- nota\n\nainda nota -->\n\nFim', ['Texto', '<!-- nota\n\nainda nota -->']],
    ['a pre element over blank lines', 'Texto\n\n<pre>\n\nx\n\n</pre>\n\nFim', ['Texto', '<pre>\n\nx\n\n</pre>']],
    ['a backtick line that opens no code, then code', '``` a`b\n\nPara\n\n```\ncódigo\n\nmais\n```\n\nFim', ['``` a`b', 'Para', '```\ncódigo\n\nmais\n```']],
    ['code inside a list item, then items that stand apart', '- a\n\n  ```\n  x\n\n  y\n  ```\n- b\n\n- c\n\nFim', ['- a\n\n  ```\n  x\n\n  y\n  ```\n- b\n\n- c']],
  ])('cuts only between the blocks of the whole text: %s', (_, text, blocks) => {
    // Each cut is where a block of the whole text starts.
    const starts = parseAnswer(text).blocks.map((block) => block.start);
    for (const chunk of [1, 7, text.length]) {
      const { completed, open } = fed(text, chunk);
      expect(completed.map((block) => block.text)).toEqual(blocks);
      expect(open.last).toBe('Fim');
      for (const block of [...completed.slice(1), open]) expect(starts).toContain(block.start);
    }
  });

  it('waits for the line after a list to know whether it goes on', () => {
    const splitter = new BlockSplitter();
    expect(splitter.update('- a\n\n-').completed).toEqual([]);
    expect(splitter.update('- a\n\n- b\n\n-').completed).toEqual([]);
    expect(splitter.update('- a\n\n- b\n\n-x').completed).toEqual([]);
    expect(splitter.update('- a\n\n- b\n\n-x\n').completed.map((block) => block.text)).toEqual(['- a\n\n- b']);
    const numbered = new BlockSplitter();
    expect(numbered.update('1. a\n\n2').completed).toEqual([]);
    expect(numbered.update('1. a\n\n2. b\n\nA').completed.map((block) => block.text)).toEqual(['1. a\n\n2. b']);
  });

  // Cut where the whole text's parser starts a block, and nowhere else.
  it.each([
    ['Windows line ends close a code block', 'A\r\n\r\n```\r\nx\r\n```\r\n\r\nB\r\n\r\nC', ['A', '```\r\nx\r\n```', 'B']],
    ['a line of a no-break space is text, not a blank', 'a\n\u00a0\nb\n\nc', ['a\n\u00a0\nb']],
    ['spaces ending indented code are code', 'para\n\n    code   \n\nEnd', ['para\n\n    code   ']],
  ])('%s', (_, text, blocks) => {
    expect(new BlockSplitter().update(text).completed.map((block) => block.text)).toEqual(blocks);
  });

  // CR, LF and CR LF each end a line, a CR LF too when a token ends between the two; only spaces and tabs make a line
  // blank. Fed at once or a few characters at a time, the blocks are cut where the whole text's start, and hold all
  // of it.
  it.each([
    [
      'a code block opened on a line after a lone CR',
      'Veja o trecho:\r```\n\n# não é título\n```\n\nDepois do código.',
      ['Veja o trecho:\r```\n\n# não é título\n```', 'Depois do código.'],
    ],
    ['a paragraph of Unicode spaces', 'Antes.\n\n\u00a0\u3000\n\nDepois.', ['Antes.', '\u00a0\u3000', 'Depois.']],
    ['paragraphs set apart by lone CRs', 'Um.\r\rDois.\r\r\rTrês.', ['Um.', 'Dois.', 'Três.']],
    ['a lone CR before a CR LF', 'Um.\r\r\nDois.\r\n\r\n# Três', ['Um.', 'Dois.', '# Três']],
    [
      'Windows line ends around a code block with a blank line in it',
      'A\r\n\r\n```\r\n\r\n# código\r\n```\r\n\r\nB',
      ['A', '```\r\n\r\n# código\r\n```', 'B'],
    ],
  ])('reads lines and blanks as the parser does: %s', (_, text, blocks) => {
    const starts = parseAnswer(text).blocks.map((block) => block.start);
    for (const chunk of [1, 2, 7, text.length]) {
      const { completed, open } = fed(text, chunk);
      expect([...completed.map((block) => block.text), withoutBlankEnd(open.last)]).toEqual(blocks);
      for (const block of [...completed, open]) expect(starts).toContain(block.start);
    }
  });

  // What only looks like the start of a block: a fence or a comment inside HTML that a blank line ends, a fence after
  // an item begun by a blank line (which that blank ends), an item the parser reads as text after indented code, a
  // fence whose info holds a line separator. Drawn apart, the blocks draw as the whole text does.
  it.each([
    ['a fence inside a block element', '<details>\n<summary>Código</summary>\n```python\nprint(1)\n\nx = 2\n```\n</details>\n\nDepois.'],
    ['a comment opened inside a block element', '<div>\n<!-- nota\n\n```\n-->\n\nainda código\n```\n\nFim'],
    ['a fence after a tag alone on its line', '<br>\n```\nx\n\n# y\n```\n\nFim'],
    ['a fence after a tag alone on its line after a heading', '# T\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['a fence after a tag alone on its line after a table', '| Ato | Prazo |\n|---|---|\n| Contestação | 15 dias |\n</span>\n```\nx\n\n# y\n```\n\nFim'],
    ['a fence after an item begun by a blank line', '-\n\n  ```\nx\n\n# y\n```\n\nFim'],
    ['an item numbered 2 after indented code', 'Rode:\n\n    npm install\n\n2. Depois\n\nFim'],
    ['a tilde fence whose info holds a line separator', '~~~ js\u2028x\n\n# dentro\n~~~\n\nFim'],
  ])('draws its blocks apart as the whole text: %s', (_, text) => {
    // The line breaks that skipped HTML leaves at the ends draw nothing.
    const drawn = (part: string) => drawnAtOnce(part).trim();
    for (const chunk of [1, 3, text.length]) {
      const { completed, open } = fed(text, chunk);
      expect([...completed.map((block) => block.text), open.last].map(drawn).join('')).toBe(drawn(text));
    }
  });

  // A tag alone on its line opens an HTML block that only a blank line ends (a fence under it is HTML) where no
  // paragraph is open: after a heading, a closed fence, a rule, a table, indented code or an HTML block, also one
  // that ended on its line or at a blank. After a paragraph, also one in a quote or an item, it is text; a lazy line
  // that is such a tag is HTML inside the quote or item, and the line after it no longer goes on them. The other
  // kinds of HTML open their blocks after all of these. Each text is cut where the whole text starts its blocks, at
  // every one of them after a blank line, and its blocks parse apart as the whole text's.
  it.each([
    ['a heading', '# T\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['a heading underlined', 'Título\n===\n</span>\n```\nx\n\n# y\n```\n\nFim'],
    ['a closed fence', '```\ncódigo\n```\n<br/>\n```\nx\n\n# y\n```\n\nFim'],
    ['a closed tilde fence', '~~~\ncódigo\n~~~\n<a href="x">\n~~~\nx\n\n# y\n~~~\n\nFim'],
    ['a rule', '---\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['a rule of asterisks', '***\n</pre>\n```\nx\n\n# y\n```\n\nFim'],
    ['a table', '| Ato | Prazo |\n|---|---|\n| Contestação | 15 dias |\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['a table of its head alone', 'a | b\n--|--\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['indented code', '    npm install\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['a comment that ends on its line', '<!-- nota -->\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['a quote of a heading', '> # Título\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['an item of code', '- ```\n  código\n  ```\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['a block element ended by a blank line', '<div>\n\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['a tag ended by a blank line', '<span>\n\n# Título\n\n<br>\n```\nx\n\n# y\n```\n\nFim'],
    ['a block element, then a fence after a blank line', '<details>\n<summary>Código</summary>\n\n```\nx\n\ny\n```\n\nFim'],
    ['a heading, then a comment', '# T\n<!-- nota\n\n```\n-->\n\nFim'],
    ['a table, then a block element', '| a |\n|---|\n<div>\n```\nx\n\n# y\n```\n\nFim'],
    ['a rule, then a pre element', '---\n<pre>\n\n```\n</pre>\n\nFim'],
    ['a closed fence, then an instruction', '```\nc\n```\n<?php\n\n```\n?>\n\nFim'],
    ['a heading, then a declaration', '# T\n<!DOCTYPE\n\n```\n>\n\nFim'],
    ['a table, then character data', '| a |\n|---|\n<![CDATA[\n\n```\n]]>\n\nFim'],
    ['a paragraph, whose text the tag goes on', 'Texto\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['a quoted paragraph, which quotes the tag', '> Texto\n<span>\n<span>\n```\nx\n\n# y\n```\n\nFim'],
    ['an item, which takes the tag, then text', '+ i\n</pre>\n</span>\n-\n```\nx\n\n# y\n```\n\nFim'],
  ])('reads a tag alone on its line after %s as the parser does', (_, text) => {
    for (const chunk of [1, 3, text.length]) expect(cutDifference(text, chunk)).toBeNull();
  });

  // Texts made of the blocks and lines whose reading decides a cut (what may stand before a tag alone on its line, such
  // tags and the HTML that opens blocks, what may follow them, in quotes and list items too), set tight or apart, with
  // any kind of line end. The same texts on every run.
  it('cuts generated texts only where the whole text starts a block, and at every block after a blank line', () => {
    const differences: string[] = [];
    for (const text of generatedAnswers(600)) {
      for (const chunk of [1, text.length]) {
        const difference = cutDifference(text, chunk);
        if (difference) differences.push(`${JSON.stringify(text)} by ${chunk}: ${difference}`);
      }
    }
    expect(differences).toEqual([]);
  });

  it('starts over when the text is not the one it read with more at its end', () => {
    const splitter = new BlockSplitter();
    splitter.update('Primeiro.\n\nSegundo');
    const { completed, open } = splitter.update('Outro texto.\n\nFim');
    expect(completed).toEqual([{ start: 0, text: 'Outro texto.', pieces: ['Outro texto.'] }]);
    expect(open).toEqual({ start: 14, pieces: [], last: 'Fim' });
  });

  it('knows an answer whose references need the whole text', () => {
    expect(hasDefinitions('Ver nota[^1].\n\n[^1]: CPC.')).toBe(true);
    expect(hasDefinitions('[lei]: https://example.com\n')).toBe(true);
    expect(hasDefinitions('Um [link](https://example.com).')).toBe(false);
  });
});

/** The splitter's blocks and the one still open once `text` has come in `chunk` characters at a time. */
function fed(text: string, chunk: number): { completed: readonly Block[]; open: OpenBlock } {
  const splitter = new BlockSplitter();
  let result = splitter.update('');
  for (let at = chunk; at < text.length + chunk; at += chunk) result = splitter.update(text.slice(0, at));
  return result;
}

/** The blocks of `text` parsed apart, `shift` characters into the answer, compared by their elements as JSON. */
function parsedBlocks(text: string, shift: number): string[] {
  // A text node's closing line ends are left out: the parser keeps the blank lines after code or HTML in a list item
  // only where a line follows them, which the text up to a cut lacks; they draw nothing.
  const trimmed = (key: string, value: unknown) => (key === 'value' && typeof value === 'string' ? value.replace(/[\r\n]+$/, '') : value);
  return parseAnswer(text).blocks.map((block) => `${block.start + shift} ${JSON.stringify(block.nodes, trimmed)}`);
}

/**
 * How the blocks `text` is cut into, fed `chunk` characters at a time, differ from the whole text's, or null: each cut
 * must fall where the whole text starts a block, the text between two cuts must parse into the blocks the whole text
 * has there, and every block of the whole text that starts at the margin after a blank line must be cut, but for a
 * line the parser reads as text after indented code though it looks like an item (drawn apart, a list).
 */
function cutDifference(text: string, chunk: number): string | null {
  const { completed, open } = fed(text, chunk);
  const cuts = [...completed.map((block) => block.start), open.start];
  const whole = parseAnswer(text).blocks;
  const starts = whole.map((block) => block.start);
  const wrong = cuts.filter((cut) => cut > 0 && !starts.includes(cut));
  if (wrong.length > 0) return `cut at ${wrong.join(', ')}, where no block starts`;
  const lines = (before: string) => before.replace(/\r\n?/g, '\n');
  const tag = (index: number) => {
    const node = whole[index]?.nodes[0];
    return node?.type === 'element' ? node.tagName : node?.type;
  };
  const missed = whole
    .filter(({ start }, index) => index > 0 && !cuts.includes(start) && /(?:^|\n)[ \t]*\n$/.test(lines(text.slice(0, start))) && !/[ \t]/.test(text[start] as string))
    .filter(({ start }) => !(tag(starts.indexOf(start) - 1) === 'pre' && tag(starts.indexOf(start)) === 'p' && /^[-+*\d]/.test(text.slice(start))));
  if (missed.length > 0) return `not cut at ${missed.map((block) => block.start).join(', ')}`;
  const apart = cuts.flatMap((cut, index) => parsedBlocks(text.slice(cut, cuts[index + 1] ?? text.length), cut));
  return JSON.stringify(apart) === JSON.stringify(parsedBlocks(text, 0)) ? null : `parsed apart: ${apart.join(' | ')}`;
}

/** What may stand before a tag alone on its line, such tags and the HTML that opens blocks, and what may follow them. */
const BEFORE_TAG = [
  '# Título', 'Título\n===', 'Título\n---', '---', '***', '___', '- - -', '```\ncódigo\n```', '~~~\ncódigo\n~~~',
  '| a | b |\n|---|---|\n| 1 | 2 |', '| a |\n|---|', 'a | b\n--|--', '| a | b |\n|---|', '    código', '\tcódigo',
  '<!-- nota -->', '<pre>\n</pre>', '<div>', 'Texto corrido.', 'a\n    b', '> citação', '> # citação', '> ```\n> código',
  '>', '> | a |\n> |---|', '> a\n===', '- item', '- # item', '-', '1. item', '2. item', '- ```\n  código\n  ```',
  '- ```\n\n  código', '- > citação', '- | a |\n  |---|', '  - aninhado', '- a\n  - b\n    ```', '* * *', '+ a\n  > b\n  c',
];
const TAG_LINES = [
  '<span>', '</span>', '<br/>', '<a href="x">', '<SPAN CLASS=a>', '</pre>', '<div>', '</div>', '<details>', '<!-- nota',
  '<!-- nota -->', '<pre>', '<?x', '<!X', '<![CDATA[', '<span>texto</span>', '<x', '  <span>', '    <span>', '\t<span>',
  '> <span>', '- <span>', '-\t<span>',
];
const AFTER_TAG = [
  '```\nx\n\n# y\n```', '~~~\nx\n\n~~~', 'texto', '<span>', '<!-- a\n\nb -->', '- x', '2. x\n\n```\n\ny', '```\nx\n```\n\n```',
  '    código\n\n2. x', '| a |\n|---|\nlinha',
];
const ANSWER_PARTS = [...BEFORE_TAG, ...TAG_LINES, ...AFTER_TAG];

/** `count` answers made of those parts, from a fixed seed: a part, a tag alone on its line, what follows, and more. */
function generatedAnswers(count: number): string[] {
  let seed = 20_261_216;
  const next = () => {
    seed = (Math.imul(seed, 1_103_515_245) + 12_345) >>> 0;
    return seed / 2 ** 32;
  };
  const pick = (parts: readonly string[]) => parts[Math.floor(next() * parts.length)] as string;
  const apart = () => (next() < 0.75 ? '\n' : '\n\n');
  return Array.from({ length: count }, () => {
    let text = `${pick(BEFORE_TAG)}${apart()}${pick(TAG_LINES)}\n${pick(AFTER_TAG)}`;
    for (let more = Math.floor(next() * 4); more > 0; more -= 1) text += `${apart()}${pick(ANSWER_PARTS)}`;
    const ends = next();
    if (ends < 0.15) text = text.replaceAll('\n', '\r\n');
    else if (ends < 0.25) text = text.replaceAll('\n', '\r');
    return `${text}\n\nFim`;
  });
}

/** The pieces the open block is drawn in while it streams, once `text` has come in `chunk` characters at a time. */
function feed(text: string, chunk: number): string[] {
  const { open } = fed(text, chunk);
  return [...open.pieces, open.last];
}

const TABLE_HEAD = '| Ato | Prazo |\n|---|---|\n';
const TABLE_ROWS = Array.from({ length: 400 }, (_, i) => `| Ato ${i} | ${i} dias |`).join('\n');
const CODE_LINES = Array.from({ length: 600 }, (_, i) => `const linha${i} = ${i};`).join('\n');
const LONG_CODE = Array.from({ length: 1_700 }, (_, i) => `const linha${i} = ${i};`).join('\n');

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
    const { completed, open } = fed(text, Math.min(chunk, text.length));
    expect(completed.at(-1)?.pieces).toEqual([paragraph]);
    expect([...open.pieces, open.last]).toEqual(['| a |']);
  });
});

/**
 * An answer's elements as tag names and text: no attributes, no line breaks between elements, the view's own boxes
 * (the runs of a long text, the groups of blocks) unwrapped.
 */
function shape(root: Element): string {
  const copy = root.cloneNode(true) as Element;
  for (const box of copy.querySelectorAll('.qm-md-run, .qm-md-group')) box.replaceWith(...box.childNodes);
  for (const element of copy.querySelectorAll('*')) for (const { name } of [...element.attributes]) element.removeAttribute(name);
  return copy.innerHTML.replace(/>\n+</g, '><');
}

/** `text` drawn by react-markdown at once, as one document, with the view's links. */
function drawnAtOnce(text: string): string {
  const host = document.createElement('div');
  host.innerHTML = renderToStaticMarkup(
    Markdown({
      children: boundNesting(text),
      remarkPlugins: [remarkGfm],
      skipHtml: true,
      components: { a: ({ href, children }) => createElement(OutsideLink, { href, children }) },
    }),
  );
  return shape(host);
}

/**
 * Draws `text` by the view in `root`, opened complete or streamed `chunk` characters at a time and then complete, its
 * drawing run by `steps` to its end: every slice and every tree parsed apart.
 */
async function drawByView(steps: Steps, root: Root, text: string, chunk: number | null): Promise<void> {
  if (chunk !== null) {
    for (let at = chunk; at < text.length; at += chunk) {
      await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text: text.slice(0, at), streaming: true }))));
    }
  }
  await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text, streaming: false }))));
  await steps.finish();
}

// A quoted decision of over 9,000 characters; a bold passage and a link across the 4,096th character.
const DECISION = `"${'A decisão recorrida não merece reparo, pois o prazo de contestação é contado em dias úteis. '.repeat(100).trim()}"`;
const TO_THE_MARK = 'palavra '.repeat(505);
const BOLD_PASSAGE = 'prazo em dobro para a Fazenda Pública, contado em dias úteis';
const LINK_TEXT = 'acórdão do Superior Tribunal de Justiça no recurso especial';
const LONG_TABLE_ROWS = Array.from({ length: 2_000 }, (_, i) => `| Ato ${i} | ${i} dias |`).join('\n');
const LIST_ITEMS = Array.from({ length: 300 }, (_, i) => `- Item ${i}: documento juntado aos autos.`).join('\n');
const LOOSE_ITEMS = Array.from({ length: 80 }, (_, i) => {
  const marker = `${i + 1}. `;
  return `${marker}**Pedido ${i + 1}**\n\n${' '.repeat(marker.length)}Fundamentado no art. ${i + 1} do CPC.`;
}).join('\n\n');
const FAR_NOTE = `Ver a nota[^1] sobre o prazo.\n\n${'Parágrafo de fundamentação. '.repeat(40).trim()}\n\n`.repeat(18);
const LONG_LINE = 'palavra '.repeat(5_000).trim();

const ALL = (root: Element, selector: string) => root.querySelectorAll(selector);

/** A task the page posted through a MessageChannel, held until the test runs it. */
interface HeldTask {
  onmessage: ((event: unknown) => void) | null;
  closed: boolean;
}

/**
 * The page's work for drawing answers, run a step at a time in an order and on a clock the test owns, so a drawing
 * goes through the same steps on a busy machine as on an idle one. The tasks an answer posts for its next slices
 * (through a MessageChannel) are held and run one by one, each with the work React does for it (act); timers are
 * faked, so a tree parsed apart (which comes in by a timer where no worker runs) comes in when the test runs them;
 * and the clock moves 5 ms at every reading, so each slice draws the same parts. Nothing waits for the wall clock:
 * a drawing is done when it holds no task.
 */
class Steps {
  /** Far more tasks than any drawing here takes: past this, a drawing that never ends fails as such. */
  static readonly MOST = 5_000;
  readonly #held: HeldTask[] = [];
  readonly #channel = globalThis.MessageChannel;
  readonly #actEnvironment = Reflect.get(globalThis, 'IS_REACT_ACT_ENVIRONMENT');
  #clock = 0;

  constructor() {
    const held = this.#held;
    globalThis.MessageChannel = class {
      readonly port1: HeldTask & { close(): void } = {
        onmessage: null,
        closed: false,
        close() {
          this.closed = true;
        },
      };
      readonly port2 = { postMessage: () => held.push(this.port1) };
    } as unknown as typeof MessageChannel;
    Reflect.set(globalThis, 'IS_REACT_ACT_ENVIRONMENT', true);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    vi.spyOn(performance, 'now').mockImplementation(() => (this.#clock += 5));
  }

  /** Runs `work` and all that React does for it, with the microtasks it leaves. */
  async run(work: () => void): Promise<void> {
    await act(async () => work());
  }

  /** Runs the held tasks and the timers, `look` after each step, until neither is left. */
  async finish(look: () => void = () => {}): Promise<void> {
    for (let rounds = 0; ; rounds += 1) {
      await this.drain(look);
      if (vi.getTimerCount() === 0) return;
      if (rounds > Steps.MOST) throw new Error(`the drawing was still setting timers after ${Steps.MOST} rounds`);
      await this.run(() => vi.runOnlyPendingTimers());
      look();
    }
  }

  /** Runs the held tasks in the order posted, calling `look` after each, until none is left. */
  async drain(look: () => void = () => {}): Promise<void> {
    let ran = 0;
    for (let task = this.#held.shift(); task; task = this.#held.shift()) {
      if (task.closed || !task.onmessage) continue;
      ran += 1;
      if (ran > Steps.MOST) throw new Error(`the drawing was still posting tasks after ${Steps.MOST}`);
      const { onmessage } = task;
      await this.run(() => onmessage({ data: null }));
      look();
    }
  }

  /**
   * Takes the answer in `root` off the page and puts the page's clock, timers and channel back. A parse still under
   * way ends first (it answers nobody now): else the parses of the answers drawn after it would wait behind it for good.
   */
  async end(root: Root): Promise<void> {
    try {
      await this.run(() => root.unmount());
      vi.runAllTimers();
    } finally {
      vi.mocked(performance.now).mockRestore();
      vi.useRealTimers();
      Reflect.set(globalThis, 'IS_REACT_ACT_ENVIRONMENT', this.#actEnvironment);
      globalThis.MessageChannel = this.#channel;
    }
  }
}

describe('an answer drawn as written', () => {
  const answers: [string, string, (root: Element) => void][] = [
    [
      'a paragraph of 9,000 characters stays one paragraph with its spaces',
      `${DECISION}\n\nFim.`,
      (root) => {
        expect(ALL(root, 'p')).toHaveLength(2);
        expect(root.querySelector('p')?.textContent).toBe(DECISION);
      },
    ],
    [
      'a bold passage across the 4 KB mark is bold',
      `${TO_THE_MARK}**${BOLD_PASSAGE}** e fim.`,
      (root) => {
        expect([...ALL(root, 'strong')].map((strong) => strong.textContent)).toEqual([BOLD_PASSAGE]);
        expect(root.textContent).not.toContain('**');
      },
    ],
    [
      'a link across the 4 KB mark is a link',
      `${TO_THE_MARK}[${LINK_TEXT}](https://www.stj.jus.br/decisao) e fim.`,
      (root) => {
        expect([...ALL(root, 'a')].map((link) => [link.textContent, link.getAttribute('href')])).toEqual([[LINK_TEXT, 'https://www.stj.jus.br/decisao']]);
        expect(root.textContent).not.toContain('](');
      },
    ],
    [
      'a table of 2,000 rows is one table with one head',
      `Prazos:\n\n${TABLE_HEAD}${LONG_TABLE_ROWS}\n\nFim.`,
      (root) => {
        expect(ALL(root, 'table')).toHaveLength(1);
        expect(ALL(root, 'thead')).toHaveLength(1);
        expect(ALL(root, 'tbody tr')).toHaveLength(2_000);
      },
    ],
    [
      'a list of 12 KB is one list',
      `${LIST_ITEMS}\n\nFim.`,
      (root) => {
        expect(ALL(root, 'ul')).toHaveLength(1);
        expect(ALL(root, 'li')).toHaveLength(300);
      },
    ],
    [
      'a list whose items stand apart is one list',
      `${LOOSE_ITEMS}\n\nFim.`,
      (root) => {
        expect(ALL(root, 'ol')).toHaveLength(1);
        expect(ALL(root, 'li')).toHaveLength(80);
        expect(ALL(root, 'li > p')).toHaveLength(160);
      },
    ],
    [
      'a code block of 14 KB is one block',
      `~~~ts\n${CODE_LINES}\n~~~\n\nFim.`,
      (root) => {
        expect(ALL(root, 'pre')).toHaveLength(1);
        expect(root.querySelector('pre code')?.textContent).toBe(`${CODE_LINES}\n`);
      },
    ],
    [
      'a code block of 40 KB is one block whose code is drawn in runs inside it',
      `~~~ts\n${LONG_CODE}\n~~~\n\nFim.`,
      (root) => {
        expect(ALL(root, 'pre')).toHaveLength(1);
        expect(root.querySelector('pre code')?.textContent).toBe(`${LONG_CODE}\n`);
        expect(ALL(root, 'pre > code > .qm-md-run').length).toBeGreaterThan(1);
      },
    ],
    [
      'a code block with Windows line ends is one block',
      `Início:\r\n\r\n\`\`\`\r\n${CODE_LINES.replaceAll('\n', '\r\n')}\r\n\`\`\`\r\n\r\n${DECISION}`,
      (root) => {
        expect(ALL(root, 'pre')).toHaveLength(1);
        expect(root.querySelector('p:last-child')?.textContent).toBe(DECISION);
      },
    ],
    [
      'a footnote defined 20 KB after its use is a footnote',
      `${FAR_NOTE}[^1]: CPC, art. 219.`,
      (root) => {
        expect([...ALL(root, 'sup')].filter((sup) => !sup.closest('section'))).toHaveLength(18);
        expect(ALL(root, 'section li')).toHaveLength(1);
        expect(root.querySelector('section li')?.textContent).toContain('CPC, art. 219.');
        expect(root.textContent).not.toContain('[^1]');
      },
    ],
    [
      // Longer than the page parses whole where no worker runs: drawn from its blocks.
      'a paragraph of Unicode spaces in an answer of 74 KB stays',
      `${`${DECISION}\n\n`.repeat(8)}\u00a0\u3000\n\nFim.`,
      (root) => expect([...ALL(root, 'p')].map((p) => p.textContent).slice(-3)).toEqual([DECISION, '\u00a0\u3000', 'Fim.']),
    ],
    [
      'a code block opened after a lone CR in an answer of 74 KB is code',
      `${`${DECISION}\n\n`.repeat(8)}Veja o trecho:\r\`\`\`\n\n# não é título\n\`\`\`\n\nDepois do código.`,
      (root) => {
        expect(ALL(root, 'h1')).toHaveLength(0);
        expect([...ALL(root, 'pre code')].map((code) => code.textContent)).toEqual(['\n# não é título\n']);
      },
    ],
    [
      'a fence under a tag alone on its line after a heading in an answer of 74 KB is HTML, and the one after it code',
      `${`${DECISION}\n\n`.repeat(8)}# Prazos\n<span>\n\`\`\`\nx\n\n# Recurso\n\`\`\`\n\nFim.`,
      (root) => {
        expect([...ALL(root, 'h1')].map((heading) => heading.textContent)).toEqual(['Prazos', 'Recurso']);
        expect([...ALL(root, 'pre code')].map((code) => code.textContent)).toEqual(['\nFim.\n']);
      },
    ],
    [
      'a line of 40 KB stays one paragraph',
      LONG_LINE,
      (root) => {
        expect(ALL(root, 'p')).toHaveLength(1);
        expect(root.textContent).toBe(LONG_LINE);
      },
    ],
  ];

  it.each(answers.flatMap(([name, text, check]) => [
    [name, 'opened complete', text, null, check] as const,
    [name, 'streamed', text, 1_500, check] as const,
  ]))('%s (%s)', async (_, __, text, chunk, check) => {
    const expected = drawnAtOnce(text);
    const steps = new Steps();
    const host = document.createElement('div');
    const root = createRoot(host);
    try {
      await drawByView(steps, root, text, chunk);
      const drawn = host.firstElementChild as Element;
      // Its words first, which are quick to compare, then its elements.
      const words = (root: Element) => root.textContent?.replaceAll('\n', '');
      const wanted = document.createElement('div');
      wanted.innerHTML = expected;
      expect(words(drawn)).toBe(words(wanted));
      expect(shape(drawn)).toBe(expected);
      check(drawn);
    } finally {
      await steps.end(root);
    }
  }, 60_000);

  it('keeps a long block and what follows it in view while the block is drawn anew from its tree', async () => {
    // Trees parsed apart come in by a timer here (no worker): held back until the pieces are all in view.
    const steps = new Steps();
    const host = document.createElement('div');
    const root = createRoot(host);
    const rows = () => ALL(host, 'tbody tr').length;
    const following = () => host.textContent?.includes('Depois da tabela.') ?? false;
    const text = `${TABLE_HEAD}${LONG_TABLE_ROWS}\n\nDepois da tabela.\n\nMais`;
    try {
      for (let at = 2_000; at < text.length; at += 2_000) {
        await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text: text.slice(0, at), streaming: true }))));
      }
      await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text, streaming: true }))));
      await steps.drain();
      expect(rows()).toBeGreaterThanOrEqual(2_000);
      expect(following()).toBe(true);
      expect(ALL(host, 'table').length).toBeGreaterThan(1);
      // The table's tree comes in: every state the page shows until it is drawn whole keeps the rows and what follows.
      const lost: string[] = [];
      await steps.finish(() => {
        if (rows() < 2_000 || !following()) lost.push(`${rows()} rows${following() ? '' : ', the paragraph after them gone'}`);
      });
      expect(lost).toEqual([]);
      expect([ALL(host, 'table').length, rows()]).toEqual([1, 2_000]);
    } finally {
      await steps.end(root);
    }
  }, 60_000);

  it('makes the new drawing of a long block hidden in its place a slice at a time, and shows those elements once whole', async () => {
    // Trees parsed apart come in by a timer here (no worker): held back until the pieces are all in view.
    const steps = new Steps();
    const host = document.createElement('div');
    const root = createRoot(host);
    const text = `${TABLE_HEAD}${LONG_TABLE_ROWS}\n\nDepois da tabela.`;
    // The render (one commit) each table row was added to the page in.
    const addedIn = new Map<Element, number>();
    let commits = 0;
    const added = new MutationObserver((records) => {
      commits += 1;
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (!(node instanceof Element)) continue;
          for (const row of [...(node.matches('tr') ? [node] : []), ...node.querySelectorAll('tr')]) addedIn.set(row, commits);
        }
      }
    });
    const shownRows = () => [...ALL(host, 'tbody tr')].filter((row) => !row.closest('[hidden]')).length;
    try {
      for (let at = 2_000; at < text.length; at += 2_000) {
        await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text: text.slice(0, at), streaming: true }))));
      }
      await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text, streaming: false }))));
      await steps.drain();
      expect(shownRows()).toBeGreaterThanOrEqual(2_000);
      expect(host.textContent?.endsWith('Depois da tabela.')).toBe(true);
      added.observe(host, { childList: true, subtree: true });
      // Until the new table is whole, the rows in view are the ones drawn before, all of them.
      const lost: number[] = [];
      await steps.finish(() => {
        if (shownRows() < 2_000) lost.push(shownRows());
      });
      expect(lost).toEqual([]);
      expect(ALL(host, 'table')).toHaveLength(1);
      const rows = [...ALL(host, 'tbody tr')];
      expect(rows).toHaveLength(2_000);
      // Its rows came over several renders, none of them adding more than a few hundred; the ones shown are the
      // ones made hidden, and the page is what react-markdown draws for the text, with nothing left hidden.
      const perCommit = new Map<number, number>();
      for (const row of rows) perCommit.set(addedIn.get(row) ?? 0, (perCommit.get(addedIn.get(row) ?? 0) ?? 0) + 1);
      expect(perCommit.has(0)).toBe(false);
      expect(perCommit.size).toBeGreaterThan(4);
      expect(Math.max(...perCommit.values())).toBeLessThanOrEqual(256);
      expect(shape(host.firstElementChild as Element)).toBe(drawnAtOnce(text));
      expect(host.querySelector('[hidden]')).toBeNull();
    } finally {
      added.disconnect();
      await steps.end(root);
    }
  }, 60_000);

  it('draws a complete block whole while the answer still streams', async () => {
    const steps = new Steps();
    const host = document.createElement('div');
    const root = createRoot(host);
    try {
      const text = `${DECISION}\n\n${TABLE_HEAD}${TABLE_ROWS}\n\nA próxima`;
      for (let at = 1_000; at < text.length; at += 1_000) {
        await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text: text.slice(0, at), streaming: true }))));
      }
      await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text, streaming: true }))));
      await steps.finish();
      expect(host.querySelector('p')?.textContent).toBe(DECISION);
      expect(ALL(host, 'tbody tr')).toHaveLength(400);
      expect(ALL(host, 'table')).toHaveLength(1);
      expect(ALL(host, 'thead')).toHaveLength(1);
      expect([...ALL(host, 'p')].map((p) => p.textContent)).toEqual([DECISION, 'A próxima']);
    } finally {
      await steps.end(root);
    }
  }, 60_000);
});

// Many uses of one link reference, defined at the end, over 4 KB.
const REFERENCES = `${Array.from({ length: 120 }, (_, i) => `Parágrafo ${i}: ver o [acórdão][stj] sobre o prazo.`).join('\n\n')}\n\n[stj]: https://www.stj.jus.br/decisao\n\nfim`;

describe('an answer whose tree is still being parsed', () => {
  it.each([
    ['a list nested 10,000 levels', `${'- '.repeat(10_000)}fim`, (root: Element) => expect(ALL(root, 'ul')).toHaveLength(MAX_NESTING)],
    ['an answer of link references', REFERENCES, (root: Element) => expect(ALL(root, 'a')).toHaveLength(120)],
    ['a table of 2,000 rows', `${TABLE_HEAD}${LONG_TABLE_ROWS}\n\nfim`, (root: Element) => expect(ALL(root, 'table')).toHaveLength(1)],
  ])('shows the text of %s at once, opened complete, and its whole drawing once the tree is in', async (_, text, check) => {
    const expected = drawnAtOnce(text);
    // Trees parsed apart come in by a timer here (no worker): held back until the text is in view.
    const steps = new Steps();
    const host = document.createElement('div');
    const root = createRoot(host);
    const words = () => host.textContent?.replaceAll('\n', '') ?? '';
    try {
      await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text, streaming: false }))));
      await steps.drain();
      expect(words().endsWith('fim')).toBe(true);
      // The tree is still to come: the text shown is its pieces.
      expect(vi.getTimerCount()).toBeGreaterThan(0);
      await steps.run(() => vi.runAllTimers());
      // Every state the page shows until the whole drawing is in keeps the text in view.
      const lost: string[] = [];
      await steps.drain(() => {
        if (!words().endsWith('fim')) lost.push(words().slice(-40));
      });
      expect(lost).toEqual([]);
      expect(vi.getTimerCount()).toBe(0);
      expect(shape(host.firstElementChild as Element)).toBe(expected);
      check(host.firstElementChild as Element);
    } finally {
      await steps.end(root);
    }
  }, 90_000);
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
    // Lines as the parser reads them: a lone CR ends one, and a line of no-break spaces is no blank.
    ['an item indented past the bound after a lone CR', `- a\r${' '.repeat(70)}- x`, `- a\r${' '.repeat(70)}\\- x`],
    ['spans opened over lines apart by no-break spaces', '*a\n\u00a0\n'.repeat(40), `${'*a\n\u00a0\n'.repeat(32)}${'\\*a\n\u00a0\n'.repeat(8)}`],
  ])('escapes %s past the bound', (_, text, bounded) => {
    expect(boundNesting(text)).toBe(bounded);
  });

  it.each([
    ['lists and quotes a few levels deep', '- a\n  - b\n    1. c\n       > d\n       > > e'],
    ['much emphasis and many links, each closed', '**Art. 5º**, _caput_, ~~revogado~~ e [CF](https://planalto.gov.br). '.repeat(300)],
    ['a rule of many dashes', '- '.repeat(40).trim()],
    ['escaped characters', '\\* \\[ \\_ '.repeat(100)],
    ['unclosed marks in paragraphs apart', `${'*a '.repeat(20)}\n\n${'*a '.repeat(20)}`],
    ['unclosed marks in paragraphs apart by lone CRs', `${'*a '.repeat(20)}\r\r${'*a '.repeat(20)}`],
  ])('leaves %s as they are', (_, text) => {
    expect(boundNesting(text)).toBe(text);
  });

  it('parses an answer whole with where each block starts in its own text, escapes left out', () => {
    const deep = `${'> '.repeat(40)}x`;
    const spans = '*a '.repeat(40).trim();
    const text = `${deep}\n\n${spans}\n\nFim`;
    expect(boundNesting(text)).not.toBe(text);
    const { blocks, definitions } = parseAnswer(text);
    expect(blocks.map((block) => block.start)).toEqual([0, deep.length + 2, text.indexOf('Fim')]);
    expect(definitions).toBe(false);
    expect(parseAnswer('Ver [a].\n\n> - [a]: https://www.stj.jus.br').definitions).toBe(true);
  });

  it('renders ten thousand levels as the bound and the rest as text', () => {
    const html = renderToStaticMarkup(Markdown({ children: boundNesting(`${'> '.repeat(10_000)}fundo`) }));
    expect(html.match(/<blockquote>/g)).toHaveLength(MAX_NESTING);
    expect(html).toContain(`${'&gt; '.repeat(9_967)}fundo`);
  });
});

describe('drawing a long answer', () => {
  // A line of no-break or ideographic spaces is text to the parser, not a blank: it shows before the answer is whole.
  it.each([
    ['a block of them still being written', 'Antes.\n\n\u00a0\u3000', true, '\u00a0\u3000'],
    ['the last piece of a long block opened complete, its tree still to come', `${'x '.repeat(1_500)}\n${'\u00a0'.repeat(2_000)}`, false, '\u00a0'.repeat(2_000)],
  ])('shows %s', async (_, text, streaming, spaces) => {
    // Trees parsed apart come in by a timer here (no worker): held back, so what shows is the text's blocks and pieces.
    const steps = new Steps();
    const host = document.createElement('div');
    const root = createRoot(host);
    try {
      await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text, streaming }))));
      await steps.drain();
      expect([...ALL(host, 'p')].at(-1)?.textContent).toBe(spaces);
    } finally {
      await steps.end(root);
    }
  }, 60_000);

  it('shows the pieces of a long line streamed at once as they are drawn, not all of them at the end', async () => {
    // Every reading of the clock finds it 5 ms later, so a render's slice runs out after its first pieces.
    const steps = new Steps();
    const text = 'abcdefghij'.repeat(60 * PIECE / 10);
    const host = document.createElement('div');
    const root = createRoot(host);
    const shown = () => host.textContent?.length ?? 0;
    try {
      await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text, streaming: true }))));
      const seen = [shown()];
      await steps.drain(() => {
        if (seen.at(-1) !== shown()) seen.push(shown());
      });
      expect(shown()).toBe(text.length);
      // Its first pieces at once, and more in each slice after: a page laying all of it out in one go froze for seconds.
      expect(seen[0]).toBeGreaterThan(0);
      expect(seen.length).toBeGreaterThan(2);
    } finally {
      await steps.end(root);
    }
  }, 30_000);

  it('keeps the blocks of a long answer in boxes of a few dozen, and adds a block to the last box only', async () => {
    // Among thousands of sibling blocks, each one added made the page restyle and lay out all of them in every frame.
    const steps = new Steps();
    const block = (i: number) => `Parágrafo ${i}: o prazo corre da juntada do mandado.\n\n`;
    const text = Array.from({ length: 100 }, (_, i) => block(i)).join('');
    const host = document.createElement('div');
    const root = createRoot(host);
    const draw = async (shown: string) => {
      await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text: shown, streaming: true }))));
      await steps.finish();
    };
    try {
      await draw(text);
      const answer = host.firstElementChild as Element;
      const boxes = [...answer.children];
      expect(boxes.length).toBeGreaterThan(2);
      for (const box of boxes) expect(box.querySelectorAll(':scope > p').length).toBeGreaterThan(0);
      for (const box of boxes) expect(box.children.length).toBeLessThanOrEqual(32);
      // In the answer's order, all of it.
      expect([...answer.querySelectorAll('p')].map((p) => p.textContent)).toEqual(text.trimEnd().split('\n\n'));

      const changed = new Set<Node>();
      const watch = new MutationObserver((records) => {
        for (const record of records) changed.add(record.target);
      });
      watch.observe(answer, { childList: true, subtree: true, characterData: true });
      await draw(`${text}${block(100)}Mais`);
      watch.disconnect();
      // The boxes before stay as they were: only the last one takes what came.
      const last = answer.lastElementChild as Element;
      expect([...answer.children]).toEqual(boxes);
      expect([...changed].filter((node) => !last.contains(node))).toEqual([]);
      expect(last.textContent?.endsWith('Mais')).toBe(true);
    } finally {
      await steps.end(root);
    }
  }, 30_000);

  it('parses a slice of its pieces in a render and the rest in the tasks after it', async () => {
    // Every reading of the clock finds it 5 ms later, so a render's slice runs out after its first pieces.
    const steps = new Steps();
    // Longer than a piece: a shorter answer is parsed and drawn at once, as one document.
    const text = Array.from({ length: 60 }, (_, i) => `Parágrafo ${i}: ${'texto '.repeat(12)}fim.`).join('\n\n');
    expect(text.length).toBeGreaterThan(PIECE);
    const host = document.createElement('div');
    const root = createRoot(host);
    try {
      await steps.run(() => flushSync(() => root.render(createElement(AnswerMarkdown, { text, streaming: false }))));
      const first = host.querySelectorAll('p').length;
      expect(first).toBeGreaterThan(0);
      expect(first).toBeLessThan(60);
      await steps.finish();
      expect(host.querySelectorAll('p')).toHaveLength(60);
      expect([...host.querySelectorAll('p')].at(-1)?.textContent).toBe(`Parágrafo 59: ${'texto '.repeat(12)}fim.`);
    } finally {
      await steps.end(root);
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
