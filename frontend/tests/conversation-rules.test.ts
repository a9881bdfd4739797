import { describe, expect, it } from 'vitest';
import {
  CONTEXT_MODE_KEY,
  TOOL_LABELS,
  attachmentGate,
  localId,
  readContextModes,
  shortTitle,
  storeContextMode,
  toolLabel,
  type ComposerAttachment,
} from '../main/stores/conversation-rules';
import { MemoryStorage } from './memory-storage';

describe('conversation rules', () => {
  it.each([
    ['  Qual o prazo?  ', 'Qual o prazo?'],
    ['a'.repeat(72), 'a'.repeat(72)],
    ['b'.repeat(100), `${'b'.repeat(72)}…`],
    // Counted in characters, so an emoji is never cut in half.
    [`${'é'.repeat(71)}😀😀`, `${'é'.repeat(71)}😀…`],
  ])('short title of %j is %j', (text, title) => {
    expect(shortTitle(text)).toBe(title);
  });

  it.each([
    [0.123456789, 'msg', 'msg-4fzzzxj'],
    [0.5, 'att', 'att-i000000'],
    [0, 'up', 'up-0000000'],
  ] as const)('local id from %s with prefix %s', (random, prefix, id) => {
    expect(localId(prefix, () => random)).toBe(id);
  });

  it('labels the twelve known tools and anything else as a consultation of sources', () => {
    expect(Object.keys(TOOL_LABELS)).toHaveLength(12);
    expect(toolLabel('enviar_email')).toBe('Preparando o envio do e-mail…');
    expect(toolLabel('search_case_memory')).toBe('Lendo os documentos do caso…');
    expect(toolLabel('desconhecida')).toBe('Consultando fontes…');
    expect(toolLabel('toString')).toBe('Consultando fontes…');
  });

  it.each([
    [null, {}],
    ['not json', {}],
    ['[1,2]', {}],
    ['"office"', {}],
    ['{"a":"office","b":"case","c":"OFFICE","d":1}', { a: 'office' }],
  ])('stored modes %j read as %j', (stored, modes) => {
    const storage = new MemoryStorage();
    if (stored !== null) storage.setItem(CONTEXT_MODE_KEY, stored);
    expect(readContextModes(storage)).toEqual(modes);
  });

  it('adds a mode to what is stored, and tolerates a storage that refuses', () => {
    const storage = new MemoryStorage();
    storage.setItem(CONTEXT_MODE_KEY, '{"a":"office","junk":3}');
    storeContextMode(storage, 'b', 'office');
    storeContextMode(storage, 'a', 'case');
    expect(readContextModes(storage)).toEqual({ b: 'office' });
    const refusing = { getItem: () => null, setItem: () => { throw new Error('quota'); } };
    expect(() => storeContextMode(refusing, 'a', 'office')).not.toThrow();
    expect(readContextModes({ getItem: () => { throw new Error('denied'); }, setItem: () => {} })).toEqual({});
  });
});

describe('attachment gate', () => {
  const attachment = (name: string, over: Partial<ComposerAttachment>): ComposerAttachment => ({
    id: `att-${name}`,
    name,
    sizeBytes: 1,
    kind: 'document',
    status: 'indexed',
    progress: 1,
    documentId: `d-${name}`,
    ...over,
  });

  it.each([
    [[], null],
    [[attachment('a.pdf', {}), attachment('b.png', { kind: 'image', status: 'registered' })], null],
    [
      [attachment('a.pdf', { status: 'registered' }), attachment('b.pdf', { status: 'uploading', documentId: undefined })],
      'Aguarde o envio do arquivo terminar para enviar a pergunta.',
    ],
    [
      [attachment('a.pdf', { status: 'registered' }), attachment('b.pdf', { status: 'failed', error: 'A leitura falhou' })],
      'Remova «b.pdf» para enviar — A leitura falhou.',
    ],
    [
      [attachment('c.png', { kind: 'image', status: 'failed', documentId: undefined })],
      'Remova «c.png» para enviar — o arquivo não pôde ser lido.',
    ],
    [[attachment('d.png', { kind: 'image', status: 'failed', error: 'x' })], null],
    [[attachment('e.pdf', { status: 'registered' })], 'Aguarde a leitura de «e.pdf» terminar para enviar a pergunta.'],
    // The name's override is shown, so it cannot turn the rest of the line around.
    [
      [attachment('f\u202Efdp.exe', { status: 'registered' })],
      'Aguarde a leitura de «f<U+202E>fdp.exe» terminar para enviar a pergunta.',
    ],
  ])('%j → %j', (attachments, text) => {
    expect(attachmentGate(attachments)).toBe(text);
  });
});
