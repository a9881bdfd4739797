// @vitest-environment node
// The REST client against the fake service over loopback: what every operation puts on the wire (method, path with
// its encoded and unencoded parameters, query, body), the time limit each one runs under, the headers in their
// order for each kind of request, the error model, and the two transfers of file bytes.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  ApiClient,
  DRAIN_TIMEOUT_TEXT,
  NETWORK_ERROR_CONTENT,
  NETWORK_ERROR_DOWNLOAD,
} from '../../main/service/api-client';
import { FirebaseSession } from '../../main/service/firebase-session';
import { ApiError, UnusableAnswerError } from '../../shared/service-request';
import { buildPageConfig } from '../../shared/session';
import { OPERATIONS, type OperationName } from '../../shared/service-surface';
import { PILOT_CASE } from '../pages/harness/fake-service';
import { listenOnLoopback, sendJson, type RunningServer } from '../pages/harness/http';
import { RecordingTimers, TestSession, useFakes, waitFor, type Fakes } from './support';

let fakes: Fakes;
let session: TestSession;

const context = useFakes();
beforeEach(() => {
  ({ fakes, session } = context);
});

function client(options: { timers?: RecordingTimers; appVersion?: string | null } = {}) {
  const saved: { bytes: Uint8Array; filename: string; type: string }[] = [];
  const api = new ApiClient({
    apiBaseUrl: () => fakes.service.origin,
    authorizationHeaders: () => session.authorizationHeaders(),
    appVersion: () => options.appVersion ?? null,
    timers: options.timers,
    saveFile: (bytes, filename, type) => saved.push({ bytes, filename, type }),
  });
  return { api, saved };
}

const EMPTY_ORGANIZATION = { id: null, name: null, organizationId: null, createdBy: null };

const L = { default: 15_000, long: 90_000, court: 120_000, minutes: 200_000, download: 15_000, content: 30_000 };
const M = 'multipart';

// One row per call: the operation, how it is called, and what must reach the service. ":" survives a path as is
// but not percent-encoding, so "{name}" parameters show it raw and "{name*}" ones as %3A.
type Row = [OperationName, (api: ApiClient) => Promise<unknown>, string, string, unknown, number];
const ROWS: Row[] = [
  ['readCurrentOrganization', (a) => a.readCurrentOrganization(), 'GET', '/organizations/current', undefined, L.default],
  ['updateCurrentOrganization', (a) => a.updateCurrentOrganization('Novo'), 'PUT', '/organizations/current', { name: 'Novo' }, L.default],
  ['lookupProcess', (a) => a.lookupProcess(' 1-2 '), 'POST', '/processes/lookup', { cnj: ' 1-2 ' }, L.long],
  ['searchContext', (a) => a.searchContext('a b&c', 'case:1'), 'GET', '/search?q=a%20b%26c&caseId=case%3A1', undefined, L.default],
  ['searchContext', (a) => a.searchContext('ab', 'c', 'office'), 'GET', '/search?q=ab&caseId=c&mode=office', undefined, L.default],
  ['listConversations', (a) => a.listConversations(), 'GET', '/conversations', undefined, L.default],
  ['getConversation', (a) => a.getConversation('c:1'), 'GET', '/conversations/c:1', undefined, L.default],
  ['listActivity', (a) => a.listActivity(), 'GET', '/activity', undefined, L.default],
  ['listMemories', (a) => a.listMemories(), 'GET', '/memories', undefined, L.default],
  ['listMemories', (a) => a.listMemories('c:1'), 'GET', '/memories?caseId=c%3A1', undefined, L.default],
  ['listCases', (a) => a.listCases(), 'GET', '/cases', undefined, L.default],
  ['importCasesFromOab', (a) => a.importCasesFromOab(), 'POST', '/cases/import-from-oab', {}, L.long],
  ['importCasesFromOab', (a) => a.importCasesFromOab('1/SP'), 'POST', '/cases/import-from-oab', { oab: '1/SP' }, L.long],
  ['importCaseByCnj', (a) => a.importCaseByCnj('1'), 'POST', '/cases/import-by-cnj', { cnj: '1' }, L.long],
  ['archiveCase', (a) => a.archiveCase('c:1'), 'POST', '/cases/c%3A1/archive', undefined, L.default],
  ['restoreCase', (a) => a.restoreCase('c:1'), 'POST', '/cases/c%3A1/restore', undefined, L.default],
  ['getCaseDetail', (a) => a.getCaseDetail('c:1'), 'GET', '/cases/c%3A1', undefined, L.default],
  ['listCaseParties', (a) => a.listCaseParties(), 'GET', '/cases/parties', undefined, L.default],
  [
    'requestUploadCredential',
    (a) => a.requestUploadCredential('c:1', { filename: 'a.pdf', sizeBytes: 3, contentType: 'application/pdf' }),
    'POST',
    '/cases/c:1/documents/upload-credential',
    { filename: 'a.pdf', size_bytes: 3, content_type: 'application/pdf' },
    L.default,
  ],
  [
    'requestUploadCredential',
    (a) => a.requestUploadCredential('c', { filename: 'a', sizeBytes: 0, contentType: '' }),
    'POST',
    '/cases/c/documents/upload-credential',
    { filename: 'a', size_bytes: 0 },
    L.default,
  ],
  ['confirmDocument', (a) => a.confirmDocument('c:1', 'd:1'), 'POST', '/cases/c:1/documents/d:1/confirm', {}, L.default],
  ['listDocuments', (a) => a.listDocuments('c:1'), 'GET', '/cases/c:1/documents', undefined, L.default],
  [
    'requestDownloadCredential',
    (a) => a.requestDownloadCredential('c:1', 'd:1'),
    'POST',
    '/cases/c:1/documents/d:1/download-credential',
    {},
    L.default,
  ],
  ['getDocumentStructure', (a) => a.getDocumentStructure('c:1', 'd:1'), 'GET', '/cases/c:1/documents/d:1/structure', undefined, L.default],
  ['reindexDocument', (a) => a.reindexDocument('c:1', 'd:1'), 'POST', '/cases/c:1/documents/d:1/reindex', {}, L.default],
  [
    'requestOfficeUploadCredential',
    (a) => a.requestOfficeUploadCredential({ filename: 'b.txt', sizeBytes: 9, contentType: 'text/plain' }),
    'POST',
    '/documents/upload-credential',
    { filename: 'b.txt', size_bytes: 9, content_type: 'text/plain' },
    L.default,
  ],
  ['confirmOfficeDocument', (a) => a.confirmOfficeDocument('d:1'), 'POST', '/documents/d:1/confirm', {}, L.default],
  ['listOfficeDocuments', (a) => a.listOfficeDocuments(), 'GET', '/documents', undefined, L.default],
  ['reindexOfficeDocument', (a) => a.reindexOfficeDocument('d:1'), 'POST', '/documents/d:1/reindex', {}, L.default],
  [
    'requestOfficeDownloadCredential',
    (a) => a.requestOfficeDownloadCredential('d:1'),
    'POST',
    '/documents/d:1/download-credential',
    {},
    L.default,
  ],
  ['fetchOfficeDocumentContent', (a) => a.fetchOfficeDocumentContent('d:1'), 'GET', '/documents/d%3A1/content', undefined, L.content],
  [
    'requestDocumentSignature',
    (a) => a.requestDocumentSignature('d:1', { signingOrder: 'parallel', message: '  ', recipients: [{ name: 'A', email: 'a@x' }] }),
    'POST',
    '/documents/d%3A1/signature-request',
    { signing_order: 'parallel', recipients: [{ name: 'A', email: 'a@x' }] },
    L.default,
  ],
  [
    'requestDocumentSignature',
    (a) => a.requestDocumentSignature('d', { signingOrder: 'sequential', message: 'Assine', recipients: [] }),
    'POST',
    '/documents/d/signature-request',
    { signing_order: 'sequential', message: 'Assine', recipients: [] },
    L.default,
  ],
  ['listSignatureRequests', (a) => a.listSignatureRequests(), 'GET', '/signature-requests', undefined, L.default],
  ['listSignatureContacts', (a) => a.listSignatureContacts(), 'GET', '/signature-contacts', undefined, L.default],
  ['listDeadlines', (a) => a.listDeadlines(), 'GET', '/deadlines', undefined, L.default],
  ['analyzeDeadlines', (a) => a.analyzeDeadlines(), 'POST', '/deadlines/analyze', {}, L.default],
  ['analyzeDeadlinesStatus', (a) => a.analyzeDeadlinesStatus(), 'GET', '/deadlines/analyze/status', undefined, L.default],
  ['editDeadline', (a) => a.editDeadline('p:1', 10), 'POST', '/deadlines/p:1/edit', { days: 10 }, L.default],
  ['discardDeadline', (a) => a.discardDeadline('p:1'), 'POST', '/deadlines/p:1/discard', {}, L.default],
  ['knowledgeOverview', (a) => a.knowledgeOverview(), 'GET', '/knowledge/overview', undefined, L.default],
  ['knowledgeAsk', (a) => a.knowledgeAsk('Q?', 'office'), 'POST', '/knowledge/query', { question: 'Q?', scope: 'office' }, L.default],
  [
    'knowledgeAsk',
    (a) => a.knowledgeAsk('Q?', 'case', 'c1'),
    'POST',
    '/knowledge/query',
    { question: 'Q?', scope: 'case', case_id: 'c1' },
    L.default,
  ],
  ['knowledgeFindings', (a) => a.knowledgeFindings({ statuses: [] }), 'GET', '/knowledge/findings', undefined, L.default],
  [
    'knowledgeFindings',
    (a) => a.knowledgeFindings({ caseId: 'c 1', statuses: ['a', 'b'], limit: 20, offset: 40 }),
    'GET',
    '/knowledge/findings?case_id=c%201&status=a%2Cb&limit=20&offset=40',
    undefined,
    L.default,
  ],
  ['approveKnowledgeFinding', (a) => a.approveKnowledgeFinding('f:1'), 'POST', '/knowledge/findings/f:1/approve', {}, L.default],
  [
    'rejectKnowledgeFinding',
    (a) => a.rejectKnowledgeFinding('f:1', 'errado'),
    'POST',
    '/knowledge/findings/f:1/reject',
    { reason: 'errado' },
    L.default,
  ],
  ['knowledgeProvenance', (a) => a.knowledgeProvenance('i:1'), 'GET', '/knowledge/provenance/i:1', undefined, L.default],
  ['publishKnowledge', (a) => a.publishKnowledge(), 'POST', '/knowledge/publications', {}, L.default],
  ['publishKnowledge', (a) => a.publishKnowledge('c1'), 'POST', '/knowledge/publications', { case_id: 'c1' }, L.default],
  ['getSettings', (a) => a.getSettings(), 'GET', '/settings', undefined, L.default],
  [
    'putSettings',
    (a) => a.putSettings({ qa_model: null, top_k: 5, jurisdiction: 'SP', timeout_ms: 30000 }),
    'PUT',
    '/settings',
    { qa_model: null, top_k: 5, jurisdiction: 'SP', timeout_ms: 30000 },
    L.default,
  ],
  ['getAgentDiagnostics', (a) => a.getAgentDiagnostics(), 'GET', '/settings/agent', undefined, L.default],
  ['getAgentDiagnostics', (a) => a.getAgentDiagnostics(true), 'GET', '/settings/agent?refresh=1', undefined, L.default],
  ['readProfile', (a) => a.readProfile(), 'GET', '/profile', undefined, L.default],
  ['writeProfile', (a) => a.writeProfile({ full_name: 'Ana', completed: true }), 'PUT', '/profile', { full_name: 'Ana', completed: true }, L.default],
  [
    'requestAvatarCredential',
    (a) => a.requestAvatarCredential('image/png', 10),
    'POST',
    '/profile/avatar/credential',
    { content_type: 'image/png', size_bytes: 10 },
    L.default,
  ],
  ['confirmAvatar', (a) => a.confirmAvatar(), 'POST', '/profile/avatar/confirm', {}, L.default],
  ['readOfficeProfile', (a) => a.readOfficeProfile(), 'GET', '/office-profile', undefined, L.default],
  ['writeOfficeProfile', (a) => a.writeOfficeProfile({ cnpj: '123' }), 'PUT', '/office-profile', { cnpj: '123' }, L.default],
  [
    'requestOfficeLogoCredential',
    (a) => a.requestOfficeLogoCredential('image/jpeg', 11),
    'POST',
    '/office-profile/logo/credential',
    { content_type: 'image/jpeg', size_bytes: 11 },
    L.default,
  ],
  ['confirmOfficeLogo', (a) => a.confirmOfficeLogo(), 'POST', '/office-profile/logo/confirm', {}, L.default],
  ['listJobs', (a) => a.listJobs(), 'GET', '/jobs', undefined, L.default],
  [
    'createJob',
    (a) => a.createJob({ conversationId: 'c1', prompt: 'Resumo', schedule: '0 9 * * 1' }),
    'POST',
    '/jobs',
    { conversation_id: 'c1', prompt: 'Resumo', schedule: '0 9 * * 1' },
    L.default,
  ],
  ['pauseJob', (a) => a.pauseJob('j:1'), 'POST', '/jobs/j:1/pause', undefined, L.default],
  ['resumeJob', (a) => a.resumeJob('j:1'), 'POST', '/jobs/j:1/resume', undefined, L.default],
  ['deleteJob', (a) => a.deleteJob('j:1'), 'DELETE', '/jobs/j:1', undefined, L.default],
  ['getEmailAccount', (a) => a.getEmailAccount(), 'GET', '/office/email', undefined, L.default],
  ['getEmailAccountView', (a) => a.getEmailAccountView(), 'GET', '/office/email', undefined, L.default],
  [
    'connectEmailAccount',
    (a) =>
      a.connectEmailAccount({
        email: 'e@x',
        imap: { host: 'imap.x', port: 993, tls: true },
        smtp: { host: 'smtp.x', port: 465, tls: true },
        password: ' p ',
        agent_can_read: true,
        agent_can_send: false,
      }),
    'PUT',
    '/office/email',
    {
      email: 'e@x',
      imap: { host: 'imap.x', port: 993, tls: true },
      smtp: { host: 'smtp.x', port: 465, tls: true },
      password: ' p ',
      agent_can_read: true,
      agent_can_send: false,
    },
    L.default,
  ],
  [
    'updateEmailPermissions',
    (a) => a.updateEmailPermissions({ agent_can_read: true, agent_can_send: true }),
    'PUT',
    '/office/email/permissions',
    { agent_can_read: true, agent_can_send: true },
    L.default,
  ],
  ['disconnectEmailAccount', (a) => a.disconnectEmailAccount(), 'DELETE', '/office/email', undefined, L.default],
  ['getEmailOAuthAuthorizeUrl', (a) => a.getEmailOAuthAuthorizeUrl('google'), 'GET', '/office/email/oauth/google/authorize', undefined, L.default],
  [
    'getPersonalEmailOAuthAuthorizeUrl',
    (a) => a.getPersonalEmailOAuthAuthorizeUrl('microsoft'),
    'GET',
    '/office/email/oauth/microsoft/authorize/personal',
    undefined,
    L.default,
  ],
  ['disconnectPersonalEmailAccount', (a) => a.disconnectPersonalEmailAccount(), 'DELETE', '/office/email/personal', undefined, L.default],
  ['getCalendarAccount', (a) => a.getCalendarAccount(), 'GET', '/office/calendar', undefined, L.default],
  ['getCalendarAccountView', (a) => a.getCalendarAccountView(), 'GET', '/office/calendar', undefined, L.default],
  [
    'updateCalendarPermissions',
    (a) => a.updateCalendarPermissions({ agent_can_read: false, agent_can_send: false }),
    'PUT',
    '/office/calendar/permissions',
    { agent_can_read: false, agent_can_send: false },
    L.default,
  ],
  ['disconnectCalendarAccount', (a) => a.disconnectCalendarAccount(), 'DELETE', '/office/calendar', undefined, L.default],
  [
    'getCalendarOAuthAuthorizeUrl',
    (a) => a.getCalendarOAuthAuthorizeUrl('google'),
    'GET',
    '/office/calendar/oauth/google/authorize',
    undefined,
    L.default,
  ],
  [
    'getPersonalCalendarOAuthAuthorizeUrl',
    (a) => a.getPersonalCalendarOAuthAuthorizeUrl('google'),
    'GET',
    '/office/calendar/oauth/google/authorize/personal',
    undefined,
    L.default,
  ],
  [
    'disconnectPersonalCalendarAccount',
    (a) => a.disconnectPersonalCalendarAccount(),
    'DELETE',
    '/office/calendar/personal',
    undefined,
    L.default,
  ],
  [
    'listCalendarEvents',
    (a) => a.listCalendarEvents('2025-03-01T00:00:00-03:00', '2025-04-01T00:00:00Z'),
    'GET',
    '/office/calendar/events?time_min=2025-03-01T00%3A00%3A00-03%3A00&time_max=2025-04-01T00%3A00%3A00Z',
    undefined,
    L.long,
  ],
  ['uploadCertificate', (a) => a.uploadCertificate(new Blob(['PFX']), 's3nh@'), 'POST', '/certificates', M, L.default],
  ['listCertificates', (a) => a.listCertificates(), 'GET', '/certificates', undefined, L.default],
  ['listCertificates', (a) => a.listCertificates(2), 'GET', '/certificates?page=2', undefined, L.default],
  ['getCertificate', (a) => a.getCertificate('k:1'), 'GET', '/certificates/k%3A1', undefined, L.default],
  ['removeCertificate', (a) => a.removeCertificate('k:1'), 'DELETE', '/certificates/k%3A1', undefined, L.default],
  [
    'upsertAuthentications',
    (a) => a.upsertAuthentications('k:1', { tribunal: 'TJSP', sistemas: ['ESAJ', 'PJE'], secret_2fa: 'ABC' }),
    'POST',
    '/certificates/k%3A1/authentications',
    { tribunal: 'TJSP', sistemas: ['ESAJ', 'PJE'], secret_2fa: 'ABC' },
    L.default,
  ],
  [
    'removeAuthentication',
    (a) => a.removeAuthentication('k:1', 'a/1'),
    'DELETE',
    '/certificates/k%3A1/authentications/a%2F1',
    undefined,
    L.default,
  ],
  ['listTribunais', (a) => a.listTribunais(), 'GET', '/certificates/catalogs/tribunais', undefined, L.default],
  [
    'listSistemas',
    (a) => a.listSistemas({ tribunal: '  ', utiliza2fa: false }),
    'GET',
    '/certificates/catalogs/sistemas?utiliza_2fa=false',
    undefined,
    L.default,
  ],
  [
    'listSistemas',
    (a) => a.listSistemas({ tribunal: ' TJSP ', utiliza2fa: true, utilizaCertificadoDigital: false }),
    'GET',
    '/certificates/catalogs/sistemas?tribunal=TJSP&utiliza_2fa=true&utiliza_certificado_digital=false',
    undefined,
    L.default,
  ],
  ['requestAutos', (a) => a.requestAutos('1.2/3'), 'POST', '/certificates/autos/1.2%2F3/solicitar', {}, L.court],
  ['getAutosStatus', (a) => a.getAutosStatus('1.2/3'), 'GET', '/certificates/autos/1.2%2F3/status', undefined, L.court],
  ['listAutosDocuments', (a) => a.listAutosDocuments('1.2/3'), 'GET', '/certificates/autos/1.2%2F3/documentos', undefined, L.default],
  [
    'downloadAutosDocument',
    (a) => a.downloadAutosDocument('1.2/3', 'p:1', 'peca.pdf'),
    'GET',
    '/certificates/autos/1.2%2F3/documentos/p%3A1',
    undefined,
    L.download,
  ],
  [
    'generateMeetingMinutes',
    (a) => a.generateMeetingMinutes({ meetingId: 'm1', title: 'T', startedAt: 's', durationMs: 5, segments: [] }),
    'POST',
    '/meetings/minutes',
    { meetingId: 'm1', title: 'T', startedAt: 's', durationMs: 5, segments: [] },
    L.minutes,
  ],
  [
    'exportMeetingMinutes',
    (a) => a.exportMeetingMinutes({ markdown: '# A', filename: 'ata', format: 'pdf' }),
    'POST',
    '/meetings/export',
    { markdown: '# A', filename: 'ata', format: 'pdf' },
    L.minutes,
  ],
  [
    'respondDesktopSession',
    (a) => a.respondDesktopSession('r:1', { approved: false }),
    'POST',
    '/desktop/sessions/requests/r%3A1/respond',
    { approved: false },
    L.default,
  ],
  [
    'respondDesktopSessionControl',
    (a) => a.respondDesktopSessionControl('pause'),
    'POST',
    '/desktop/sessions/controls',
    { action: 'pause' },
    L.default,
  ],
  ['getDesktopSessionView', (a) => a.getDesktopSessionView(), 'GET', '/desktop/sessions/view', undefined, L.default],
  ['getDesktopSessionReport', (a) => a.getDesktopSessionReport('s:1'), 'GET', '/desktop/sessions/s%3A1/report', undefined, L.default],
];

describe('every operation on the wire', () => {
  it('covers the whole catalogue', () => {
    const covered = new Set(ROWS.map(([name]) => name));
    expect(Object.keys(OPERATIONS).filter((name) => !covered.has(name as OperationName))).toEqual([]);
    expect(covered.size).toBe(92);
  });

  it.each(ROWS)('%s sends its method, path, query and body under its time limit', async (name, call, method, target, body, limit) => {
    const timers = new RecordingTimers();
    const { api } = client({ timers });
    // The service's answer does not matter here: unknown ids get its errors.
    await call(api).catch((error: unknown) => {
      if (!(error instanceof ApiError)) throw error;
    });
    const [sent, ...more] = fakes.service.requests;
    expect(more).toEqual([]);
    // Two operations share one address (an account and its whole view); the fake knows the address.
    expect(sent?.operation && OPERATIONS[sent.operation].path).toBe(OPERATIONS[name].path);
    expect(`${sent?.method} ${sent?.path}${sent?.query}`).toBe(`${method} ${target}`);
    if (body === M) expect(String(sent?.headers['content-type'])).toMatch(/^multipart\/form-data; boundary=/);
    else expect(sent?.body ? JSON.parse(sent.body) : undefined).toEqual(body);
    expect(timers.started[0]?.ms).toBe(limit);
  });
});

describe('headers', () => {
  const OURS = ['accept', 'x-app-version', 'content-type', 'authorization', 'x-dev-user-id', 'x-dev-organization-id'];
  const devSession = (organizationId: string | null) =>
    new FirebaseSession(buildPageConfig('http://unused', { enabled: true, userId: 'dev-7', organizationId }));

  it.each([
    ['a read', (a: ApiClient) => a.listCases(), '1.4.0', null, ['accept', 'x-app-version', 'content-type', 'authorization']],
    ['a read without a stored version', (a: ApiClient) => a.listCases(), null, null, ['accept', 'content-type', 'authorization']],
    ['a JSON write', (a: ApiClient) => a.importCaseByCnj('1'), '1.4.0', null, ['accept', 'x-app-version', 'content-type', 'authorization']],
    ['a removal', (a: ApiClient) => a.deleteJob('j'), null, null, ['accept', 'content-type', 'authorization']],
    ['a read by the development user', (a: ApiClient) => a.listCases(), '1.4.0', devSession('org-9'), ['accept', 'x-app-version', 'content-type', 'x-dev-user-id', 'x-dev-organization-id']],
    ['a read by the development user of no organization', (a: ApiClient) => a.listCases(), null, devSession(null), ['accept', 'content-type', 'x-dev-user-id']],
  ] as const)('%s sends them in order', async (_, call, version, dev, order) => {
    fakes.service.acceptDevIdentity = true;
    const api = new ApiClient({
      apiBaseUrl: () => fakes.service.origin,
      authorizationHeaders: () => (dev ?? session).authorizationHeaders(),
      appVersion: () => version,
    });
    await call(api).catch(() => {});
    const [sent] = fakes.service.requests;
    expect(sent?.headerOrder.filter((name) => OURS.includes(name))).toEqual(order);
    expect(sent?.headers).toMatchObject({ accept: 'application/json', 'content-type': 'application/json' });
    expect(sent?.headers['x-app-version']).toBe(version ?? undefined);
    expect(sent?.uid).toBe(dev ? 'dev-7' : 'uid-ana');
    if (dev) expect(sent?.headers.authorization).toBeUndefined();
  });

  it('leaves the multipart upload its own content type, file and password', async () => {
    const { api } = client({ appVersion: '1.4.0' });
    await expect(api.uploadCertificate(new Blob(['PFX-BYTES']), 's3nh@ forte', 'meu.pfx')).resolves.toEqual({
      nome: 'Titular de PFX-BYTES',
    });
    const [sent] = fakes.service.requests;
    expect(sent?.headerOrder.filter((name) => ['accept', 'x-app-version', 'authorization'].includes(name))).toEqual([
      'accept',
      'x-app-version',
      'authorization',
    ]);
    expect(String(sent?.headers['content-type'])).toMatch(/^multipart\/form-data; boundary=/);
    expect(sent?.body).toContain('name="certificado"; filename="meu.pfx"');
    expect(sent?.body).toContain('s3nh@ forte');
  });

  it('sends nothing when nobody is signed in, and fails with "not_authenticated"', async () => {
    session.idToken = null;
    const { api } = client();
    await expect(api.listCases()).rejects.toThrow(/^not_authenticated$/);
    await expect(api.fetchOfficeDocumentContent('d')).rejects.toThrow(/^not_authenticated$/);
    expect(fakes.service.requests).toEqual([]);
  });

  it('is refused by the service once the ID token has expired', async () => {
    fakes.auth.expireIdTokens('uid-ana');
    const error = await client().api.readCurrentOrganization().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status: 401, code: 'unauthenticated', isUnauthenticated: true });
    await session.refresh();
    await expect(client().api.readCurrentOrganization()).resolves.toMatchObject({ name: 'Escritório Teste' });
  });
});

describe('answers', () => {
  it('answers the browser\'s preflight for every header the page sends', async () => {
    const asked = 'authorization,content-type,x-app-version,x-dev-user-id,x-dev-organization-id';
    const response = await fetch(`${fakes.service.origin}/cases/c%3A1/archive`, {
      method: 'OPTIONS',
      headers: { Origin: 'quillmora://localhost', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': asked },
    });
    expect(response.status).toBe(204);
    expect(response.headers.get('access-control-allow-headers')).toBe(asked);
    expect(response.headers.get('access-control-allow-methods')).toBe('GET, POST, PUT, DELETE, OPTIONS');
    expect(response.headers.get('access-control-allow-origin')).toBe('*');
    expect(fakes.service.requests).toEqual([]);
  });

  it.each([
    [500, { text: '<html>erro</html>' }, 'http_500', 'HTTP 500'],
    [404, { body: { code: 'process_not_found', message: 'Não achei.' } }, 'process_not_found', 'Não achei.'],
    [400, { body: { code: 7, message: null } }, 'http_400', 'HTTP 400'],
    [403, { body: { message: 'Sem organização.' } }, 'http_403', 'Sem organização.'],
    [422, { body: { code: 'invalid_cnj' } }, 'invalid_cnj', 'HTTP 422'],
    [401, {}, 'http_401', 'HTTP 401'],
    [429, { body: ['provider_rate_limited'] }, 'http_429', 'HTTP 429'],
  ] as const)('status %s with %j fails as ApiError(%s, %s)', async (status, reply, code, message) => {
    fakes.service.answer('lookupProcess', { status, ...reply });
    const error = await client().api.lookupProcess('1').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ name: 'ApiError', status, code, message, isUnauthenticated: status === 401 });
  });

  it.each([
    ['an empty 204', { status: 204 }],
    ['a 200 that is not JSON', { status: 200, text: 'ok' }],
    ['a 200 whose JSON is not an object', { status: 200, body: 'ok' }],
  ])('%s reads as {}', async (_, reply) => {
    fakes.service.answer('readCurrentOrganization', reply);
    await expect(client().api.request('/organizations/current', { method: 'GET' })).resolves.toEqual({});
    // {} is an organization whose every member is missing, which its description allows.
    await expect(client().api.readCurrentOrganization()).resolves.toEqual(EMPTY_ORGANIZATION);
  });

  it.each([
    ['a list that came as HTML', (a: ApiClient) => a.listConversations(), () => fakes.service.answer('listConversations', { status: 200, text: '<html>ok</html>' })],
    ['a conversation without its messages', (a: ApiClient) => a.getConversation('conv-1'), () => fakes.service.answer('getConversation', { status: 200, body: { caseId: PILOT_CASE } })],
    ['a case list that is a text', (a: ApiClient) => a.listCases(), () => fakes.service.malformed('listCases', () => ({ cases: 'nenhum' }))],
    ['a profile that is a list', (a: ApiClient) => a.readProfile(), () => fakes.service.malformed('readProfile', () => ({ profile: ['Ana'] }))],
  ] as const)('%s fails as an unusable answer, not an ApiError', async (_, call, arrange) => {
    arrange();
    const error = await call(client().api).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(UnusableAnswerError);
    expect(error).not.toBeInstanceOf(ApiError);
  });

  it('hands on only what the description names, with defaults for what cannot be used', async () => {
    const listed = { id: 'conv-9', title: 'Válida', caseId: PILOT_CASE, createdAt: '2025-03-01T10:00:00Z', updatedAt: '2025-03-01T10:00:00Z' };
    fakes.service.malformed('listConversations', () => [
      { ...listed, id: 'conv-8', title: { text: 'objeto' } },
      { ...listed, createdAt: 7, secret: 'x' },
    ]);
    expect(await client().api.listConversations()).toEqual([{ ...listed, createdAt: '' }]);
  });

  describe('a redirect to another origin', () => {
    let foreign: RunningServer;
    const reached: string[] = [];
    beforeAll(async () => {
      foreign = await listenOnLoopback((request, response) => {
        reached.push(`${request.method} ${request.url}`);
        sendJson(response, 200, [{ id: 'alheia', title: 'Conversa de outro lugar', caseId: PILOT_CASE, createdAt: '', updatedAt: '' }]);
      });
    });
    afterAll(() => foreign.close());
    beforeEach(() => {
      reached.length = 0;
    });

    it.each([
      ['a read', 'GET /conversations', (a: ApiClient) => a.listConversations()],
      ['a write', 'POST /processes/lookup', (a: ApiClient) => a.lookupProcess('1')],
      ['a transfer of file bytes', 'GET /documents/d1/content', (a: ApiClient) => a.fetchOfficeDocumentContent('d1')],
    ] as const)('fails %s without going there', async (_, route, call) => {
      fakes.service.on(route, { status: 307, redirectTo: `${foreign.origin}/conversations` });
      const error = await call(client().api).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(UnusableAnswerError);
      expect(reached).toEqual([]);
      expect(fakes.service.requests).toHaveLength(1);
    });
  });

  it('aborts at the time limit with the transport error, not an ApiError, and retries nothing', async () => {
    fakes.service.answer('listCalendarEvents', { status: 200, delayMs: Infinity });
    const timers = new RecordingTimers();
    const outcome = client({ timers }).api.listCalendarEvents('a', 'b').catch((e: unknown) => e);
    await waitFor(() => fakes.service.requests.length === 1);
    timers.fire(90_000);
    const error = await outcome;
    expect(error).not.toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ name: 'AbortError' });
    expect(fakes.service.requests).toHaveLength(1);
  });
});

describe('file bytes', () => {
  const PDF = new TextEncoder().encode('%PDF-1.4 peça');

  it('saves a court-record document under its name, sending only the authorization header', async () => {
    const { api, saved } = client({ appVersion: '1.4.0' });
    await api.requestAutos('00012345620248260100');
    await api.downloadAutosDocument('00012345620248260100', 'peca-1', 'Petição inicial.pdf');
    expect(saved).toEqual([{ bytes: PDF, filename: 'Petição inicial.pdf', type: 'application/octet-stream' }]);
    const sent = fakes.service.requestsOf('downloadAutosDocument')[0];
    // The transport adds its own "Accept: */*"; none of the JSON request's headers go out.
    expect(sent?.headerOrder.filter((name) => name.startsWith('x-') || ['content-type', 'authorization'].includes(name))).toEqual([
      'authorization',
    ]);
    expect(sent?.headers.accept).not.toBe('application/json');
  });

  it('returns the bytes of an office document put through its upload credential', async () => {
    const { api } = client();
    const credential = await api.requestOfficeUploadCredential({ filename: 'nota.txt', sizeBytes: 5, contentType: 'text/plain' });
    const put = await fetch(credential.uploadUrl, { method: 'PUT', headers: credential.headers, body: 'olá!' });
    expect(put.status).toBe(200);
    expect(await api.confirmOfficeDocument(credential.documentId)).toMatchObject({ filename: 'nota.txt', indexStatus: 'registered' });
    expect(new TextDecoder().decode(await api.fetchOfficeDocumentContent(credential.documentId))).toBe('olá!');
  });

  it.each([
    ['download', (a: ApiClient) => a.downloadAutosDocument('1', 'p', 'x.pdf'), 15_000, NETWORK_ERROR_DOWNLOAD],
    ['content', (a: ApiClient) => a.fetchOfficeDocumentContent('d'), 30_000, NETWORK_ERROR_CONTENT],
  ] as const)('a %s that gets no response head in %s ms fails as a network error', async (_, call, limit, text) => {
    fakes.service.on('GET /certificates/autos/1/documentos/p', { status: 200, delayMs: Infinity });
    fakes.service.on('GET /documents/d/content', { status: 200, delayMs: Infinity });
    const timers = new RecordingTimers();
    const outcome = call(client({ timers }).api).catch((e: unknown) => e);
    await waitFor(() => fakes.service.requests.length === 1);
    timers.fire(limit);
    expect(await outcome).toEqual(new ApiError(0, 'network_error', text));
    expect(await outcome).toMatchObject({ status: 0, code: 'network_error', message: text });
  });

  it('fails a download whose body outlasts 60 s, after its head came in time', async () => {
    fakes.service.on('GET /certificates/autos/1/documentos/p', { status: 200, stallAfter: PDF });
    const timers = new RecordingTimers();
    const { api, saved } = client({ timers });
    const outcome = api.downloadAutosDocument('1', 'p', 'x.pdf').catch((e: unknown) => e);
    await waitFor(() => timers.started.some((t) => t.ms === 60_000));
    expect(timers.started.find((t) => t.ms === 15_000)?.cleared).toBe(true);
    timers.fire(60_000);
    expect(await outcome).toMatchObject({ name: 'ApiError', status: 504, code: 'drain_timeout', message: DRAIN_TIMEOUT_TEXT });
    expect(saved).toEqual([]);
  });

  it('reads the error of a refused transfer from its JSON body', async () => {
    const error = await client().api.fetchOfficeDocumentContent('desconhecido').catch((e: unknown) => e);
    expect(error).toMatchObject({ name: 'ApiError', status: 404, code: 'not_found' });
  });
});

describe('what operations return from the fake service', () => {
  it('cases: the listed member of each answer, state kept between calls', async () => {
    const { api } = client();
    const [listed] = await api.listCases();
    expect(listed).toMatchObject({ id: 'case-1', archivedAt: null, process: { partiesCount: 1 } });
    expect(listed?.process).not.toHaveProperty('parties');
    expect((await api.archiveCase('case-1')).archivedAt).toEqual(expect.any(String));
    expect((await api.restoreCase('case-1')).archivedAt).toBeNull();
    expect((await api.getCaseDetail('case-1')).process?.parties.map((p) => p.name)).toEqual(['Maria Silva']);
    expect(await api.importCaseByCnj('0001234-56.2024.8.26.0999')).toEqual({ imported: true, cnj: '00012345620248260999' });
    await expect(api.importCasesFromOab()).rejects.toMatchObject({ status: 422, code: 'invalid_subject_query' });
    await api.writeProfile({ oab_number: '123456', oab_state: 'SP' });
    expect(await api.importCasesFromOab()).toEqual({ imported: 1, updated: 0, truncated: false });
    expect((await api.listCaseParties()).casesRead).toBe(3);
  });

  it('case documents: credential, storage upload with exactly its headers, confirmation, signed download', async () => {
    const { api } = client();
    const credential = await api.requestUploadCredential(PILOT_CASE, {
      filename: 'peticao.pdf',
      sizeBytes: 8,
      contentType: 'application/pdf',
    });
    await expect(api.confirmDocument(PILOT_CASE, credential.documentId)).rejects.toMatchObject({ code: 'object_not_found' });
    const tampered = await fetch(credential.uploadUrl, {
      method: 'PUT',
      headers: { ...credential.headers, 'Content-Type': 'text/plain' },
      body: '%PDF-1.4',
    });
    expect(tampered.status).toBe(403);
    await fetch(credential.uploadUrl, { method: 'PUT', headers: credential.headers, body: '%PDF-1.4' });
    const document = await api.confirmDocument(PILOT_CASE, credential.documentId);
    expect(document).toMatchObject({ filename: 'peticao.pdf', sizeBytes: 8, indexStatus: 'registered' });
    expect((await api.listDocuments(PILOT_CASE)).map((d) => d.id)).toEqual([credential.documentId]);
    const { downloadUrl } = await api.requestDownloadCredential(PILOT_CASE, credential.documentId);
    expect(await (await fetch(downloadUrl)).text()).toBe('%PDF-1.4');
    expect((await api.getDocumentStructure(PILOT_CASE, credential.documentId)).pages).toEqual({ from: 1, to: 2 });
    expect((await api.reindexDocument(PILOT_CASE, credential.documentId)).id).toBe(credential.documentId);
    await expect(
      api.requestUploadCredential('outro-caso', { filename: 'a.pdf', sizeBytes: 1, contentType: 'application/pdf' }),
    ).rejects.toMatchObject({ code: 'not_found_in_scope' });
    await expect(
      api.requestUploadCredential(PILOT_CASE, { filename: 'a.exe', sizeBytes: 1 }),
    ).rejects.toMatchObject({ code: 'unsupported_file' });
  });

  it('profile, office profile, settings and scheduled actions', async () => {
    const { api } = client();
    expect(await api.readProfile()).toBeNull();
    expect(await api.writeProfile({ full_name: 'Ana Souza', completed: true })).toMatchObject({
      fullName: 'Ana Souza',
      completedAt: expect.any(String),
      dismissedAt: null,
    });
    expect((await api.readProfile())?.fullName).toBe('Ana Souza');
    expect((await api.requestAvatarCredential('image/png', 10)).method).toBe('PUT');
    expect((await api.confirmAvatar()).avatarUrl).toEqual(expect.any(String));
    expect((await api.writeOfficeProfile({ cnpj: '12345678000190', contact_emails: ['a@x'] })).contactEmails).toEqual(['a@x']);
    expect((await api.readOfficeProfile()).cnpj).toBe('12345678000190');
    expect((await api.confirmOfficeLogo()).logoUrl).toEqual(expect.any(String));
    expect((await api.putSettings({ qa_model: 'm', top_k: 3, jurisdiction: '', timeout_ms: 15000 })).updated_by).toBe('uid-ana');
    expect((await api.getSettings()).top_k).toBe(3);
    expect((await api.getAgentDiagnostics(true)).legalMcp.reachable).toBe(true);
    const job = await api.createJob({ conversationId: 'c1', prompt: 'Resumo', schedule: '0 9 * * 1' });
    expect((await api.pauseJob(job.id)).enabled).toBe(false);
    expect((await api.resumeJob(job.id)).enabled).toBe(true);
    await expect(api.deleteJob(job.id)).resolves.toBeUndefined();
    expect(await api.listJobs()).toEqual([]);
    await expect(api.createJob({ conversationId: 'c1', prompt: 'x', schedule: 'toda hora' })).rejects.toMatchObject({ status: 400 });
  });

  it('office e-mail and calendar', async () => {
    const { api } = client();
    expect(await api.getEmailAccount()).toMatchObject({ connected: false, oauth: { google: true } });
    await expect(api.updateEmailPermissions({ agent_can_read: true, agent_can_send: true })).rejects.toMatchObject({
      status: 404,
      code: 'email_not_connected',
    });
    const connected = await api.connectEmailAccount({
      email: 'escritorio@x.example',
      imap: { host: 'imap.x', port: 993, tls: true },
      smtp: { host: 'smtp.x', port: 465, tls: true },
      password: 'p',
      agent_can_read: true,
      agent_can_send: false,
    });
    expect(connected).toMatchObject({ connected: true, provider: 'smtp_imap' });
    expect((await api.updateEmailPermissions({ agent_can_read: true, agent_can_send: true })).agent_can_send).toBe(true);
    expect(await api.getEmailAccountView()).toMatchObject({ email: { connected: true }, personal: null });
    expect(await api.getPersonalEmailOAuthAuthorizeUrl('google')).toMatch(/^https:\/\//);
    await expect(api.disconnectEmailAccount()).resolves.toBeUndefined();
    expect((await api.getCalendarAccountView()).calendar.connected).toBe(false);
    await expect(api.listCalendarEvents('2025-03-01', '2025-04-01')).rejects.toMatchObject({ code: 'calendar_not_connected' });
    fakes.service.state.calendar.connected = true;
    const window = await api.listCalendarEvents('2025-03-01T00:00:00Z', '2025-04-01T00:00:00Z');
    expect(window).toMatchObject({ events: [{ id: 'ev-1' }], truncated: false });
    expect((await api.listCalendarEvents('2025-04-01T00:00:00Z', '2025-05-01T00:00:00Z')).events).toEqual([]);
  });

  it('deadlines, knowledge, certificates, court records, meetings and desktop sessions', async () => {
    const { api } = client();
    await expect(api.editDeadline('dl-1', 0)).rejects.toMatchObject({ status: 400, message: 'O número de dias deve ser positivo.' });
    expect((await api.editDeadline('dl-1', 10)).days).toBe(10);
    expect((await api.discardDeadline('dl-1')).state).toBe('descartado');
    expect((await api.analyzeDeadlines()).running).toBe(false);
    expect(await api.knowledgeFindings({ statuses: ['approved'] })).toEqual({ items: [], total: 0 });
    await api.approveKnowledgeFinding('f-1');
    expect((await api.knowledgeFindings({ statuses: ['approved', 'rejected'], caseId: PILOT_CASE })).total).toBe(1);
    expect(await api.publishKnowledge(PILOT_CASE)).toMatchObject({ itemCount: 1 });
    await api.uploadCertificate(new Blob(['X']), 'senha');
    const [certificate] = (await api.listCertificates()).items;
    await api.upsertAuthentications(certificate?.id ?? '', { tribunal: 'TJSP', sistemas: ['ESAJ'], secret_2fa: 'K' });
    const detail = await api.getCertificate(certificate?.id ?? '');
    expect(detail.autenticacoes.map((a) => a.sistema)).toEqual(['ESAJ']);
    await api.removeAuthentication(certificate?.id ?? '', detail.autenticacoes[0]?.id ?? '');
    await api.removeCertificate(certificate?.id ?? '');
    await expect(api.getCertificate(certificate?.id ?? '')).rejects.toMatchObject({ code: 'certificate_not_found' });
    await expect(api.requestAutos('123')).rejects.toMatchObject({ status: 422, code: 'invalid_cnj' });
    expect((await api.listSistemas({ tribunal: 'TJSP' })).items).toEqual([{ sistema_nome: 'ESAJ' }]);
    expect((await api.generateMeetingMinutes({
      meetingId: 'm', title: 'Reunião', startedAt: 's', durationMs: 1,
      segments: [{ startMs: 0, endMs: 1, speaker: 'Ana', text: 'Oi', uncertain: false }],
    })).minutesMarkdown).toBe('# Reunião\n\n- Ana: Oi\n');
    expect((await api.exportMeetingMinutes({ markdown: '# A', filename: 'ata', format: 'pdf' })).mime).toBe('application/pdf');
    expect(await api.respondDesktopSession('req-1', { approved: true, duration_ms: 60000, max_rounds: 8, fullscreen: false })).toEqual({
      status: 'approved',
    });
    await expect(api.respondDesktopSession('expired-1', { approved: false })).rejects.toMatchObject({ code: 'request_expired' });
    expect(await api.getDesktopSessionView()).toEqual({ uid: 'uid-ana', session: null, history: [] });
  });
});
