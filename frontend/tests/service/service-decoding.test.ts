// @vitest-environment node
// What the service sends, decoded against its description: members it does not name are left out, an unusable
// member that may be empty reads as empty (or takes its default), an unusable entry is left out of its list, and
// anything else unusable fails the whole answer or drops the whole event.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { decodeAck, decodeAnswer, decodeEvent, type DecodedOperation } from '../../shared/service-decoding';
import { UNUSABLE_ANSWER_TEXT, UnusableAnswerError } from '../../shared/service-request';
import type { ServerEventName } from '../../shared/service-surface';

let warned: string[];
beforeEach(() => {
  warned = [];
  vi.spyOn(console, 'warn').mockImplementation((line: unknown) => void warned.push(String(line)));
});
afterEach(() => vi.restoreAllMocks());

/** The lists entries were left out of, in order. */
const dropped = () => warned.flatMap((line) => /^an unusable entry was left out of (.+?): /.exec(line)?.[1] ?? []);

const summary = { id: 'c1', title: 'Prazo', caseId: 'k', createdAt: '2025-03-01T10:00:00Z', updatedAt: '2025-03-02T10:00:00Z' };
const message = {
  id: 'm1',
  role: 'AI',
  createdAt: '2025-03-01T10:00:00Z',
  content: 'Resposta',
  citations: [{ label: 'Art. 5', sourceRef: 'cf#5' }],
  requiresHumanReview: true,
  attachments: [],
  artifacts: [{ documentId: 'd1', filename: 'minuta.docx', kind: 'document' }],
};
const document = {
  id: 'd1',
  filename: 'a.pdf',
  contentType: 'application/pdf',
  sizeBytes: 10,
  indexStatus: 'indexed',
  failureCode: null,
  acquiredAt: null,
  createdAt: '2025-03-01T10:00:00Z',
};
const emptyProfile = {
  fullName: null, professionalName: null, contactEmail: null, avatarUrl: null,
  oabNumber: null, oabState: null, completedAt: null, dismissedAt: null,
};

type AnswerRow = [string, DecodedOperation, unknown, unknown, string[]];

describe('answers', () => {
  it.each<AnswerRow>([
    ['a conversation list as sent', 'listConversations', [summary], [summary], []],
    [
      'conversations whose title is an object or a list, or that have no id',
      'listConversations',
      [{ ...summary, title: { text: 'x' } }, summary, { ...summary, id: undefined }, { ...summary, title: ['a'] }],
      [summary],
      ['the conversations', 'the conversations', 'the conversations'],
    ],
    [
      'a conversation whose times cannot be read, for the page to stand in for',
      'listConversations',
      [{ ...summary, createdAt: 5, updatedAt: null, extra: 'ignored' }],
      [{ ...summary, createdAt: '', updatedAt: '' }],
      [],
    ],
    [
      'a message with unusable citations, review flag and files; a file kind and an author the page does not know',
      'getConversation',
      {
        caseId: 'k',
        messages: [
          { ...message, citations: null, requiresHumanReview: 'sim', attachments: 'a.pdf' },
          { ...message, id: 'm2', citations: [{ label: { x: 1 }, sourceRef: 'r' }, message.citations[0]] },
          { ...message, id: 'm3', artifacts: [{ documentId: 'd2', filename: 'f', kind: 'video' }] },
          { ...message, id: 'm4', role: 'SYSTEM' },
        ],
      },
      {
        caseId: 'k',
        messages: [
          { ...message, citations: [], requiresHumanReview: false, attachments: [] },
          { ...message, id: 'm2' },
          { ...message, id: 'm3', artifacts: [{ documentId: 'd2', filename: 'f', kind: 'video' }] },
          { ...message, id: 'm4', role: 'SYSTEM' },
        ],
      },
      ['the citations of a message'],
    ],
    [
      'an organization whose name is an object',
      'readCurrentOrganization',
      { id: 'o1', name: { first: 'Escritório' }, organizationId: 'o1', createdBy: 'u', plan: 'pro' },
      { id: 'o1', name: null, organizationId: 'o1', createdBy: 'u' },
      [],
    ],
    [
      'a profile whose names are an object and a list',
      'readProfile',
      { profile: { ...emptyProfile, fullName: { a: 1 }, professionalName: ['Dra.'], oabState: 'SP' } },
      { profile: { ...emptyProfile, oabState: 'SP' } },
      [],
    ],
    ['no profile yet', 'readProfile', { profile: null }, { profile: null }, []],
    [
      'an office profile with an object for a field and a text for its list',
      'readOfficeProfile',
      { profile: { website: { url: 'x' }, contactEmails: 'a@x', cnpj: '12' } },
      {
        profile: {
          razaoSocial: null, cnpj: '12', website: null, contactEmails: [], phone: null, endereco: null, cep: null,
          instagram: null, linkedin: null, descricao: null, unidade: null, logoUrl: null,
        },
      },
      [],
    ],
    [
      'documents, one without its status and one with a status the page does not know',
      'listDocuments',
      { documents: [{ ...document, indexStatus: undefined }, document, { ...document, id: 'd3', indexStatus: 'lost' }] },
      { documents: [document] },
      ['the documents of the case', 'the documents of the case'],
    ],
    [
      'certificates and their authentications with number ids, held as text',
      'getCertificate',
      { nome: 'Ana', cpf: null, expira_em: null, autenticacoes: [{ id: 7, tribunal: 'TJSP', sistema: null, criado_em: null, atualizado_em: null }] },
      { nome: 'Ana', cpf: null, expira_em: null, autenticacoes: [{ id: '7', tribunal: 'TJSP', sistema: null, criado_em: null, atualizado_em: null }] },
      [],
    ],
    [
      'an outline with an unusable node deep inside',
      'getDocumentStructure',
      { chunks: 2, pages: 'all', outline: [{ path: '1', label: 'A', children: [{ path: '1.1', label: 7, children: [] }] }] },
      { chunks: 2, pages: null, outline: [{ path: '1', label: 'A', children: [] }] },
      ['a document outline'],
    ],
  ])('%s', (_, operation, body, decoded, droppedFrom) => {
    expect(decodeAnswer(operation, body)).toEqual(decoded);
    expect(dropped()).toEqual(droppedFrom);
  });

  it.each<[string, DecodedOperation, unknown]>([
    ['a conversation list that is not a list (a body that was not JSON reads as {})', 'listConversations', {}],
    ['a conversation without its list of messages', 'getConversation', { caseId: 'k' }],
    ['a profile that is a text', 'readProfile', { profile: 'Ana' }],
    ['a profile that is a list', 'readProfile', { profile: [{ fullName: 'Ana' }] }],
    ['a case list under another name', 'listCases', { items: [] }],
    ['a credential without its upload address', 'requestUploadCredential', { documentId: 'd', headers: {} }],
    ['a credential whose headers are not texts', 'requestUploadCredential', { documentId: 'd', uploadUrl: 'u', headers: { a: 1 } }],
    ['a session view whose session is a text', 'getDesktopSessionView', { uid: 'u', session: 'active', history: [] }],
    ['an analysis whose counts are texts', 'analyzeDeadlinesStatus', { running: false, analyzed: '1', total: 1, failed: 0, detected: 0, finishedAt: null }],
  ])('%s fails the whole answer', (_, operation, body) => {
    const error = (() => {
      try {
        return decodeAnswer(operation, body);
      } catch (thrown) {
        return thrown;
      }
    })();
    expect(error).toBeInstanceOf(UnusableAnswerError);
    // The user may read the message; what was wrong is for the console.
    expect(error).toMatchObject({ message: UNUSABLE_ANSWER_TEXT, detail: expect.stringContaining(`the answer to ${operation}`) });
  });
});

describe('chat events', () => {
  it.each<[string, ServerEventName, unknown]>([
    ['a sequence number sent as a text', 'chat:token', { conversation_id: 'c', delta: 'x', seq: '5' }],
    ['a negative sequence number', 'chat:token', { conversation_id: 'c', delta: 'x', seq: -1 }],
    ['a fractional sequence number', 'chat:token', { conversation_id: 'c', delta: 'x', seq: 1.5 }],
    ['a token without its text', 'chat:token', { conversation_id: 'c', seq: 1 }],
    ['citations that are null', 'chat:citation', { conversation_id: 'c', citations: null }],
    ['citations that are a text', 'chat:citation', { conversation_id: 'c', citations: 'Art. 5' }],
    ['an error whose message is an object', 'chat:error', { conversation_id: 'c', message: { text: 'x' } }],
    ['a confirmation without its tool', 'chat:confirm_request', { conversation_id: 'c', confirmation_id: 'k' }],
    ['a session request without its id', 'desktop:session_request', { windows: [], expires_at: 'T' }],
    ['an event that is not an object', 'chat:done', 'c1'],
    ['an event without its conversation', 'chat:review_flag', {}],
  ])('%s is dropped and logged', (_, event, payload) => {
    expect(decodeEvent(event, payload)).toBeNull();
    expect(warned).toHaveLength(1);
    expect(warned[0]).toContain(`an unusable ${event} event was dropped`);
    // Only where it went wrong: the service's data stays off the console.
    expect(warned[0]).not.toMatch(/falhou|Art\. 5|"5"/);
  });

  it.each<[string, ServerEventName, unknown, unknown]>([
    [
      'a citation whose label is an object is left out of the others',
      'chat:citation',
      { conversation_id: 'c', citations: [{ label: { x: 1 }, sourceRef: 'r' }, { label: 'Art. 5', sourceRef: 'cf' }] },
      { conversation_id: 'c', citations: [{ label: 'Art. 5', sourceRef: 'cf' }] },
    ],
    [
      'a confirmation summary of the wrong type reads as none, for its defaults',
      'chat:confirm_request',
      { conversation_id: 'c', confirmation_id: 'k', tool: 'enviar_email', summary: 'para Ana' },
      { conversation_id: 'c', confirmation_id: 'k', tool: 'enviar_email' },
    ],
    [
      'summary members of the wrong type read as absent',
      'chat:confirm_request',
      { conversation_id: 'c', confirmation_id: 'k', tool: 't', summary: { to: 'a@x', subject: 5, cc: ['b@x'], size_bytes: '9' } },
      { conversation_id: 'c', confirmation_id: 'k', tool: 't', summary: { cc: ['b@x'] } },
    ],
    [
      'a session request of the wrong shape keeps only what can be used',
      'desktop:session_request',
      { request_id: 'r', expires_at: 'T', windows: 'abc', count: 'três', defaults: 'nenhum', organization_id: { id: 7 } },
      { request_id: 'r', expires_at: 'T' },
    ],
    [
      'an error code of the wrong type reads as absent; unknown members are left out',
      'chat:error',
      { conversation_id: 'c', code: 5, message: 'Falhou.', trace: 'x' },
      { conversation_id: 'c', message: 'Falhou.' },
    ],
    [
      'number ids are held as text',
      'chat:confirm_request',
      { conversation_id: 7, confirmation_id: 12, tool: 'enviar_email' },
      { conversation_id: '7', confirmation_id: '12', tool: 'enviar_email' },
    ],
    ['a token of a conversation with a number id', 'chat:token', { conversation_id: 7, delta: 'x', seq: 0 }, { conversation_id: '7', delta: 'x', seq: 0 }],
    ['an error without its message, for the page to word', 'chat:error', { conversation_id: 7, code: 'internal' }, { conversation_id: '7', code: 'internal', message: '' }],
    ['an error whose message is none', 'chat:error', { conversation_id: 'c', message: null }, { conversation_id: 'c', message: '' }],
    [
      'citations whose source is none or left out, shown as plain text',
      'chat:citation',
      { conversation_id: 'c', citations: [{ label: 'Súmula 7', sourceRef: null }, { label: 'Parecer' }] },
      { conversation_id: 'c', citations: [{ label: 'Súmula 7', sourceRef: null }, { label: 'Parecer', sourceRef: null }] },
    ],
    [
      'a session status whose last action is unusable reads as none',
      'desktop:session_status',
      { uid: 'u', session_id: 's', lifecycle: 'active', rounds_used: 1, max_rounds: 8, deadline_at: 3, last_action: 'click' },
      { uid: 'u', session_id: 's', lifecycle: 'active', rounds_used: 1, max_rounds: 8, deadline_at: null, last_action: null },
    ],
  ])('%s', (_, event, payload, decoded) => {
    expect(decodeEvent(event, payload)).toEqual(decoded);
    expect(warned.filter((line) => line.includes('event was dropped'))).toEqual([]);
  });
});

describe('acknowledgements', () => {
  it.each<[string, 'case:open' | 'chat:send' | 'chat:confirm_response', unknown, unknown]>([
    ['none at all is an agreement', 'case:open', undefined, {}],
    ['a refusal with its message', 'chat:send', { error: { message: 'Sem créditos.', code: 'quota' } }, { error: { message: 'Sem créditos.', code: 'quota' } }],
    ['an empty error member is no refusal', 'chat:confirm_response', { error: null }, {}],
    ['a new conversation', 'chat:send', { conversation_id: 'c9', title: 'Prazo', extra: 1 }, { conversation_id: 'c9', title: 'Prazo' }],
    ['a number id is held as text; a title of the wrong type reads as absent', 'chat:send', { conversation_id: 9, title: { t: 'x' } }, { conversation_id: '9' }],
    ['an id of the wrong type, or a title that is none, reads as absent', 'chat:send', { conversation_id: { id: 9 }, title: null }, {}],
    ['a refusal without its message, which the page words', 'chat:send', { error: { code: 'quota' } }, { error: { message: '', code: 'quota' } }],
    ['a refusal whose message is none', 'case:open', { error: { message: null } }, { error: { message: '' } }],
  ])('%s', (_, event, ack, decoded) => {
    expect(decodeAck(event, ack)).toEqual(decoded);
  });

  it.each<[string, 'case:open' | 'chat:send', unknown]>([
    ['a refusal whose message is an object', 'chat:send', { error: { message: { text: 'x' } } }],
    ['a refusal that is a text', 'case:open', { error: 'no' }],
    ['an acknowledgement that is a text', 'chat:send', 'ok'],
  ])('%s cannot be used', (_, event, ack) => {
    expect(() => decodeAck(event, ack)).toThrow(UnusableAnswerError);
  });
});

describe('conversations as the service may send them', () => {
  /** Entries of a conversation's messages that were kept in their place as unreadable. */
  const marked = () => warned.filter((line) => line.startsWith('an unusable entry was marked in the messages of a conversation'));

  it.each<[string, DecodedOperation, unknown, unknown, string[]]>([
    [
      'conversations whose title is none or left out (one that is an object is still left out), with number ids',
      'listConversations',
      [
        { ...summary, title: null },
        { id: 7, caseId: 3, createdAt: summary.createdAt, updatedAt: summary.updatedAt },
        { ...summary, id: 'c3', caseId: undefined },
        { ...summary, id: 'c4', title: { text: 'x' } },
      ],
      [
        { ...summary, title: null },
        { id: '7', title: null, caseId: '3', createdAt: summary.createdAt, updatedAt: summary.updatedAt },
        { ...summary, id: 'c3', caseId: undefined },
      ],
      ['the conversations'],
    ],
    [
      'a conversation whose case, never read, is a number',
      'getConversation',
      { caseId: 5, messages: [message] },
      { caseId: '5', messages: [message] },
      [],
    ],
    ['a conversation whose case is an object', 'getConversation', { caseId: { id: 'k' }, messages: [] }, { messages: [] }, []],
    [
      'messages and files with number ids, citations without a source, and a file and a citation that cannot be used',
      'getConversation',
      {
        messages: [
          {
            ...message,
            id: 41,
            citations: [{ label: 'Súmula 7', sourceRef: null }, { label: 'Parecer' }, { label: 'L', sourceRef: { url: 'x' } }],
            artifacts: [{ documentId: 9, filename: 'minuta.docx', kind: 'document' }, { documentId: 'd2', filename: { n: 'f' }, kind: 'document' }],
          },
        ],
      },
      {
        messages: [
          {
            ...message,
            id: '41',
            citations: [{ label: 'Súmula 7', sourceRef: null }, { label: 'Parecer', sourceRef: null }],
            artifacts: [{ documentId: '9', filename: 'minuta.docx', kind: 'document' }],
          },
        ],
      },
      ['the citations of a message', 'the files of an answer'],
    ],
  ])('%s', (_, operation, body, decoded, droppedFrom) => {
    expect(decodeAnswer(operation, body)).toEqual(decoded);
    expect(dropped()).toEqual(droppedFrom);
    expect(marked()).toEqual([]);
  });

  it('keeps the place of each message that cannot be read, so the page can say one is missing there', () => {
    const body = {
      caseId: 'k',
      messages: [
        { ...message, id: 'q1', role: 'USER' },
        { ...message, content: { text: 'objeto' } },
        null,
        { ...message, id: 'a2' },
      ],
    };
    expect(decodeAnswer('getConversation', body)).toEqual({
      caseId: 'k',
      messages: [{ ...message, id: 'q1', role: 'USER' }, null, null, { ...message, id: 'a2' }],
    });
    expect(marked()).toHaveLength(2);
    expect(dropped()).toEqual([]);
    // Where it went wrong, never the service's data.
    expect(warned.join('\n')).not.toContain('objeto');
  });
});
