// @vitest-environment node
// What the service sends, decoded against its description: members it does not name are left out, an unusable
// member that may be empty reads as empty (or takes its default), an unusable entry is left out of its list, and
// anything else unusable fails the whole answer or drops the whole event.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { decodeAck, decodeAnswer, decodeEvent, type DecodedOperation, type IdKind } from '../../shared/service-decoding';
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

// Records as the service may send them: members that are "… or none" left out, ids whose type is open sent as
// numbers, words the page does not know yet, members the page never reads missing.
const caseWithoutProcess = { id: 'k1', title: null, cnj: null, archivedAt: null, createdAt: '2025-03-01T10:00:00Z' };
const officeDocument = {
  id: 41,
  filename: 'tese.pdf',
  sizeBytes: 2048,
  acquiredAt: '2025-03-01',
  indexStatus: 'ocr_pending',
  indexedAt: null,
  failureCode: null,
};
const notConnected = {
  connected: false,
  email: null,
  provider: null,
  connected_at: null,
  agent_can_read: false,
  agent_can_send: false,
  oauth: { google: true, microsoft: false },
};
const finding = {
  id: 9,
  statement: 'O prazo é de 15 dias.',
  status: 'pending_validation',
  verificationStatus: 'source_derived',
  confidence: null,
  ontologyVersion: 'v3',
  graphId: null,
};
const calendarEvent = {
  id: 301,
  title: null,
  start: '2025-03-05',
  end: '2025-03-05',
  all_day: true,
  location: null,
  attendees: [],
  description_preview: null,
  web_link: null,
};
const noOfficeProfile = {
  razaoSocial: null, cnpj: null, website: null, contactEmails: [], phone: null, endereco: null, cep: null,
  instagram: null, linkedin: null, descricao: null, unidade: null, logoUrl: null,
};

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
      'documents, one without its status and one with a status the page does not know, which it keeps',
      'listDocuments',
      { documents: [{ ...document, indexStatus: undefined }, document, { ...document, id: 'd3', indexStatus: 'lost' }] },
      { documents: [document, { ...document, id: 'd3', indexStatus: 'lost' }] },
      ['the documents of the case'],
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

  it.each<[string, DecodedOperation, unknown, unknown]>([
    ['a case without a process', 'listCases', { cases: [caseWithoutProcess] }, { cases: [{ ...caseWithoutProcess, process: null }] }],
    ['an archived case without a process', 'archiveCase', { case: caseWithoutProcess }, { case: { ...caseWithoutProcess, process: null } }],
    ['a restored case without a process', 'restoreCase', { case: caseWithoutProcess }, { case: { ...caseWithoutProcess, process: null } }],
    ['a case detail without a process', 'getCaseDetail', { case: caseWithoutProcess }, { case: { ...caseWithoutProcess, process: null } }],
    [
      "a party's cases without the case id the page never reads, or with a number for it",
      'listCaseParties',
      { parties: [{ name: 'Ana', cases: [{ cnj: '1', title: null, pole: null }, { caseId: 7, cnj: '2', title: 'T', pole: 'ATIVO' }] }], casesRead: 2 },
      { parties: [{ name: 'Ana', cases: [{ cnj: '1', title: null, pole: null }, { cnj: '2', title: 'T', pole: 'ATIVO' }] }], casesRead: 2 },
    ],
    ['no profile yet: an empty body, as a 204 gives', 'readProfile', {}, { profile: null }],
    ['an office without a profile yet', 'readOfficeProfile', { profile: null }, { profile: noOfficeProfile }],
    ['an office profile answered with an empty body', 'readOfficeProfile', {}, { profile: noOfficeProfile }],
    [
      'an organization whose ids are numbers',
      'readCurrentOrganization',
      { id: 3, name: 'Escritório', organizationId: 3, createdBy: null },
      { id: '3', name: 'Escritório', organizationId: '3', createdBy: null },
    ],
    [
      'a memory whose id is a number',
      'listMemories',
      { memories: [{ id: 5, content: 'Nota', kind: 'note', metadata: null, createdAt: '2025-03-01' }] },
      { memories: [{ id: '5', content: 'Nota', kind: 'note', metadata: null, createdAt: '2025-03-01' }] },
    ],
    [
      'a document confirmed with a state the page does not know and no content type',
      'confirmDocument',
      { document: { ...document, contentType: null, indexStatus: 'ocr_pending' } },
      { document: { ...document, contentType: '', indexStatus: 'ocr_pending' } },
    ],
    [
      'a document sent to be indexed again, without its content type',
      'reindexDocument',
      { document: { ...document, contentType: undefined, indexStatus: 'queued' } },
      { document: { ...document, contentType: '', indexStatus: 'queued' } },
    ],
    [
      'an upload credential whose document id is a number',
      'requestUploadCredential',
      { documentId: 12, uploadUrl: 'https://s/u', headers: {} },
      { documentId: '12', uploadUrl: 'https://s/u', headers: {} },
    ],
    [
      'an office upload credential whose document id is a number',
      'requestOfficeUploadCredential',
      { documentId: 41, uploadUrl: 'https://s/u', headers: { 'Content-Type': 'application/pdf' } },
      { documentId: '41', uploadUrl: 'https://s/u', headers: { 'Content-Type': 'application/pdf' } },
    ],
    ['an office document confirmed with a number id', 'confirmOfficeDocument', { document: officeDocument }, { document: { ...officeDocument, id: '41' } }],
    ['office documents with number ids', 'listOfficeDocuments', { documents: [officeDocument] }, { documents: [{ ...officeDocument, id: '41' }] }],
    ['a signature request answered with a list', 'requestDocumentSignature', [{ id: 1 }], {}],
    ['a finding approved, answered with a list', 'approveKnowledgeFinding', [{ id: 9, status: 'approved' }], {}],
    ['a finding rejected, answered with a list', 'rejectKnowledgeFinding', [], {}],
    ['authentications set, answered with a list', 'upsertAuthentications', [{ id: 3 }], {}],
    [
      'findings with number ids and without a graph id',
      'knowledgeFindings',
      { items: [finding], total: 1 },
      { items: [{ ...finding, id: '9' }], total: 1 },
    ],
    ['provenance without a canonical record or a graph', 'knowledgeProvenance', {}, { canonical: null, graph: null }],
    [
      'provenance whose evidence names its document by number',
      'knowledgeProvenance',
      { canonical: { evidence: [{ documentId: 7, pageFrom: 2, sectionPath: null, passage: 'Trecho' }] }, graph: null },
      { canonical: { evidence: [{ documentId: '7', pageFrom: 2, sectionPath: null, passage: 'Trecho' }] }, graph: null },
    ],
    ['a publication whose id is a number', 'publishKnowledge', { id: 12, itemCount: 3 }, { id: '12', itemCount: 3 }],
    [
      'diagnostics that name no host',
      'getAgentDiagnostics',
      { models: [], legalMcp: { configured: false, reachable: false, urlHost: null }, escavador: { configured: false } },
      { models: [], legalMcp: { configured: false, reachable: false, urlHost: '' }, escavador: { configured: false } },
    ],
    [
      'an e-mail account not connected, without an address',
      'getEmailAccount',
      { email: notConnected, personal: null },
      { email: { ...notConnected, email: '' }, personal: null },
    ],
    [
      'the e-mail view without a personal account',
      'getEmailAccountView',
      { email: notConnected },
      { email: { ...notConnected, email: '' }, personal: null },
    ],
    [
      'the calendar view without a personal account',
      'getCalendarAccountView',
      { calendar: { ...notConnected, email: undefined } },
      { calendar: { ...notConnected, email: '' }, personal: null },
    ],
    [
      'calendar events with number ids and no title',
      'listCalendarEvents',
      { calendar_events: { events: [calendarEvent, { ...calendarEvent, id: 'e2', title: undefined }], truncated: false } },
      {
        calendar_events: {
          events: [
            { ...calendarEvent, id: '301', title: '' },
            { ...calendarEvent, id: 'e2', title: '' },
          ],
          truncated: false,
        },
      },
    ],
    [
      'certificates with number ids',
      'listCertificates',
      { items: [{ id: 3, nome: 'Ana', cpf: null, expira_em: null }] },
      { items: [{ id: '3', nome: 'Ana', cpf: null, expira_em: null }] },
    ],
    [
      'court-record documents with number ids',
      'listAutosDocuments',
      { items: [{ id: 7, nome: null }, { id: 'a8', nome: 'Petição' }] },
      { items: [{ id: '7', nome: null }, { id: 'a8', nome: 'Petição' }] },
    ],
  ])('valid data decodes without loss: %s', (_, operation, body, decoded) => {
    expect(decodeAnswer(operation, body)).toEqual(decoded);
    expect(warned).toEqual([]);
  });

  it.each<[string, DecodedOperation, unknown]>([
    ['a conversation list that is not a list (a body that was not JSON reads as {})', 'listConversations', {}],
    ['a conversation without its list of messages', 'getConversation', { caseId: 'k' }],
    ['a profile that is a text', 'readProfile', { profile: 'Ana' }],
    ['a profile that is a list', 'readProfile', { profile: [{ fullName: 'Ana' }] }],
    ['an office profile that is a text', 'readOfficeProfile', { profile: 'Escritório' }],
    ['a personal account that is a text', 'getEmailAccountView', { email: notConnected, personal: 'ana@x' }],
    ['a case whose process is a text', 'archiveCase', { case: { ...caseWithoutProcess, process: 'nenhum' } }],
    ['provenance whose canonical record is a list', 'knowledgeProvenance', { canonical: [], graph: null }],
    ['a publication whose id is an object', 'publishKnowledge', { id: { n: 1 }, itemCount: 3 }],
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
    ['an error naming its conversation by an object', 'chat:error', { conversation_id: { id: 'c' }, message: 'Falhou.' }],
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

describe('ids the page cannot hold exactly', () => {
  // 2^53 + 1 and 2^53: as JSON numbers both reach the page as the same double, so the one could be taken for the
  // other. Each such record fails alone, as any unusable record does.
  const FIRST = '9007199254740993';
  const SECOND = '9007199254740992';
  /** `body` as the page reads it from the JSON text in which the ids written FIRST and SECOND are numbers. */
  const fromWire = (body: unknown): unknown => JSON.parse(JSON.stringify(body).replace(/"(900719925474099[23])"/g, '$1'));

  it.each<[string, DecodedOperation, (id: string) => unknown, (records: unknown[]) => unknown, string]>([
    ['conversations', 'listConversations', (id) => ({ ...summary, id }), (list) => list, 'the conversations'],
    ['certificates', 'listCertificates', (id) => ({ id, nome: 'Ana', cpf: null, expira_em: null }), (items) => ({ items }), 'the certificates'],
    ['findings', 'knowledgeFindings', (id) => ({ ...finding, id }), (items) => ({ items, total: 3 }), 'the findings'],
    [
      'memories',
      'listMemories',
      (id) => ({ id, content: 'Nota', kind: 'note', metadata: null, createdAt: '2025-03-01' }),
      (memories) => ({ memories }),
      'the memories',
    ],
    ['office documents', 'listOfficeDocuments', (id) => ({ ...officeDocument, id }), (documents) => ({ documents }), 'the office documents'],
    ['court-record documents', 'listAutosDocuments', (id) => ({ id, nome: null }), (items) => ({ items }), 'the court records'],
    [
      'calendar events',
      'listCalendarEvents',
      (id) => ({ ...calendarEvent, id }),
      (events) => ({ calendar_events: { events, truncated: false } }),
      'the calendar events',
    ],
  ])('%s: one whose number id is past what the page holds exactly is left out of its list', (_, operation, record, list, where) => {
    const kept = decodeAnswer(operation, list([record('7')]));
    expect(decodeAnswer(operation, fromWire(list([record(FIRST), record('7'), record(SECOND)])))).toEqual(kept);
    expect(dropped()).toEqual([where, where]);
  });

  it.each<[string, ServerEventName, unknown]>([
    ['a token', 'chat:token', { conversation_id: FIRST, delta: 'x', seq: 0 }],
    ['the end of an answer', 'chat:done', { conversation_id: SECOND, reason: 'complete' }],
    ['a confirmation', 'chat:confirm_request', { conversation_id: 'c', confirmation_id: FIRST, tool: 'enviar_email' }],
    ['a document indexed', 'document:indexed', { document_id: SECOND }],
    // Not the failure of a question waiting for its conversation: that one names none.
    ['an error', 'chat:error', { conversation_id: FIRST, code: 'internal', message: 'Falhou.' }],
    ['a fractional id', 'chat:token', { conversation_id: 7.5, delta: 'x', seq: 0 }],
  ])('%s naming a record by such an id is dropped', (_, event, payload) => {
    expect(decodeEvent(event, fromWire(payload))).toBeNull();
    expect(warned).toHaveLength(1);
  });

  it('reads a new conversation named by such an id as one without an id, and a publication so named as unusable', () => {
    expect(decodeAck('chat:send', fromWire({ conversation_id: FIRST, title: 'Prazo' }))).toEqual({ title: 'Prazo' });
    expect(() => decodeAnswer('publishKnowledge', fromWire({ id: SECOND, itemCount: 1 }))).toThrow(UnusableAnswerError);
  });

  it('still takes the largest and smallest ids it holds exactly, and a moment in fractions', () => {
    const largest = Number.MAX_SAFE_INTEGER;
    expect(decodeAnswer('listConversations', [{ ...summary, id: largest }, { ...summary, id: -largest }])).toEqual([
      { ...summary, id: String(largest) },
      { ...summary, id: String(-largest) },
    ]);
    const action = { tool: 'click', kind: 'action', state: 'ok', digest: 'd', at: 1712345678.125 };
    expect(decodeEvent('desktop:session_status', {
      uid: 'u', session_id: 's', lifecycle: 'active', rounds_used: 1, max_rounds: 8, deadline_at: null, last_action: action,
    })).toMatchObject({ last_action: { ...action, at: '1712345678.125' } });
    expect(warned).toEqual([]);
  });
});

describe('ids going back to the service', () => {
  type Decoding = typeof import('../../shared/service-decoding');
  /** A record of `kind` named by `id`, as the service sends one. */
  const SENDERS: Record<IdKind, (decoding: Decoding, id: string | number) => unknown> = {
    conversation: (d, id) => d.decodeEvent('chat:review_flag', { conversation_id: id }),
    confirmation: (d, id) => d.decodeEvent('chat:confirm_request', { conversation_id: 'c', confirmation_id: id, tool: 't' }),
    case: (d, id) => d.decodeEvent('document:registered', { document_id: 'd', case_id: id }),
  };
  /** More numbered records of every kind than a page reads at once, all sent after the row's own. */
  const LATER = Array.from({ length: 12_000 }, (_, i) => 1_000_000 + i);
  const readLater = (d: Decoding) => {
    d.decodeAnswer('listConversations', LATER.map((id) => ({ ...summary, id, caseId: id })));
    for (const id of LATER) SENDERS.confirmation(d, id);
  };

  // Each row starts from a page that has read nothing (the memory is the module's own), and ends with the page
  // reading many more numbered records: however many came after it, an id goes back in the type it came in.
  it.each<[string, [IdKind, string | number][], [IdKind, string, string | number][]]>([
    [
      'a conversation named "83" stays a text beside a confirmation numbered 83, and the other way round',
      [['conversation', '83'], ['confirmation', 83], ['confirmation', '84'], ['conversation', 84]],
      [['conversation', '83', '83'], ['confirmation', '83', 83], ['confirmation', '84', '84'], ['conversation', '84', 84]],
    ],
    [
      'of a kind the service also numbers, an id that only came as a text stays one, before the numbers or after',
      [['case', '6'], ['case', 5], ['case', '7'], ['case', 'k8']],
      [['case', '6', '6'], ['case', '5', 5], ['case', '7', '7'], ['case', 'k8', 'k8'], ['case', '9', '9']],
    ],
    ['an id sent first as a text, then as a number, goes as the number', [['case', '9'], ['case', 9]], [['case', '9', 9]]],
    [
      'an id sent as a number, then written out as a text, still goes as the number',
      [['conversation', 9], ['conversation', '9']],
      [['conversation', '9', 9]],
    ],
    [
      'negative ids and zero, the number -0 held as "0"',
      [['confirmation', -5], ['confirmation', -0], ['confirmation', Number.MAX_SAFE_INTEGER]],
      [['confirmation', '-5', -5], ['confirmation', '0', 0], ['confirmation', '9007199254740991', Number.MAX_SAFE_INTEGER]],
    ],
    [
      'texts written otherwise than the numbers that came stay texts',
      [['conversation', 7], ['conversation', 5], ['conversation', -0], ['conversation', 1000]],
      [
        ['conversation', '7', 7],
        ...['007', '+5', '-0', '5.0', ' 7', '7 ', '1e3', '0x3e8', ''].map((id): [IdKind, string, string] => ['conversation', id, id]),
      ],
    ],
  ])('%s', async (_, sent, wire) => {
    vi.resetModules();
    const decoding = await import('../../shared/service-decoding');
    for (const [kind, id] of sent) expect(SENDERS[kind](decoding, id)).not.toBeNull();
    readLater(decoding);
    expect(wire.map(([kind, id]) => [kind, id, decoding.wireId(kind, id)])).toEqual(wire);
    expect(warned).toEqual([]);
  });
});
