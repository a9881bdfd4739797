// The main page's REST client of the Quillmora service: the shared request procedure, the two transfers of file
// bytes, and one method per operation of the service surface. Paths, time limits and returned members come from
// the surface's catalogue; what a method adds is how its arguments become path, query and body. Every JSON answer
// is decoded against the surface's description before it is returned (shared/service-decoding.ts).
import { decodeAnswer, wireId, type DecodedOperation } from '../../shared/service-decoding';
import { healthCheck, readAppVersion, type HealthResult } from '../../shared/session';
import {
  ApiError,
  apiErrorOf,
  createRequester,
  isSuccess,
  NO_REDIRECTS,
  readJsonObject,
  realTimers,
  refuseRedirect,
  type JsonObject,
  type Requester,
  type RequestInit,
  type RequestTimers,
} from '../../shared/service-request';
import {
  OPERATIONS,
  TIME_LIMITS_MS,
  limitOf,
  pathOf,
  queryOf,
  type AccountPermissions,
  type AgentSettingsWrite,
  type AuthenticationSettings,
  type DesktopControlAction,
  type DesktopSessionResponse,
  type EmailConnection,
  type MinutesExportRequest,
  type MinutesRequest,
  type OfficeProfileWrite,
  type OperationName,
  type OperationSpec,
  type PathParams,
  type ProfileWrite,
  type Queries,
  type RequestBodies,
  type ResultOf,
  type SignatureRecipient,
} from '../../shared/service-surface';

export { ApiError, UnusableAnswerError } from '../../shared/service-request';
export { readApiBaseUrlOverride, writeApiBaseUrlOverride } from '../../shared/session';

export const NETWORK_ERROR_DOWNLOAD = 'Falha de rede ao baixar o documento.';
export const NETWORK_ERROR_CONTENT = 'Falha de rede ao carregar o documento.';
export const DRAIN_TIMEOUT_TEXT = 'O download do documento demorou demais e foi interrompido.';

/** Offers bytes to the user as a file saved under `filename`. */
export type SaveFile = (bytes: Uint8Array, filename: string, contentType: string) => void;

/** A browser download: a temporary object address clicked from a link, released right after. */
export const saveThroughBrowser: SaveFile = (bytes, filename, contentType) => {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: contentType }));
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = filename;
    link.rel = 'noopener';
    document.body.append(link);
    link.click();
    link.remove();
  } finally {
    URL.revokeObjectURL(url);
  }
};

export interface ApiClientOptions {
  /** Read for every request: the override when one is stored, else the build-time address. */
  apiBaseUrl: () => string;
  authorizationHeaders: () => Promise<Record<string, string>>;
  appVersion?: () => string | null;
  fetch?: typeof fetch;
  timers?: RequestTimers;
  saveFile?: SaveFile;
}

interface Extra<K extends OperationName> {
  body?: K extends keyof RequestBodies ? RequestBodies[K] : never;
  query?: K extends keyof Queries ? Queries[K] : never;
  form?: FormData;
}

type NoParams = Record<never, string>;
const none: NoParams = {};

export class ApiClient {
  readonly #request: Requester;
  readonly #options: ApiClientOptions;
  readonly #timers: RequestTimers;

  constructor(options: ApiClientOptions) {
    this.#options = options;
    this.#timers = options.timers ?? realTimers;
    this.#request = createRequester({
      apiBaseUrl: options.apiBaseUrl,
      appVersion: options.appVersion ?? readAppVersion,
      authorizationHeaders: options.authorizationHeaders,
      fetch: options.fetch,
      timers: this.#timers,
    });
  }

  /** The common request procedure: `path` begins with "/" and may carry a query. */
  request(path: string, init: RequestInit, limitMs: number = TIME_LIMITS_MS.default): Promise<JsonObject> {
    return this.#request(path, init, limitMs);
  }

  /** Whether a service answers at `address`; no authorization is sent. */
  healthCheck(address: string): Promise<HealthResult> {
    return healthCheck(address);
  }

  async #call<K extends OperationName>(name: K, params: PathParams<K>, extra: Extra<K> = {}): Promise<ResultOf<K>> {
    const spec: OperationSpec = OPERATIONS[name];
    const query = extra.query ? queryOf(extra.query as Record<string, string | undefined>) : '';
    const body = extra.form ?? (extra.body === undefined ? undefined : JSON.stringify(extra.body));
    const answer = await this.#request(pathOf(name, params) + query, { method: spec.method, body }, limitOf(name));
    if (spec.result === null) return undefined as ResultOf<K>;
    const decoded = decodeAnswer(name as DecodedOperation, answer) as Record<string, unknown>;
    return (spec.result === undefined ? decoded : decoded[spec.result]) as ResultOf<K>;
  }

  // ---- Raw transfers ----------------------------------------------------------------------------------------

  /**
   * GET of file bytes with only the authorization headers. The connect limit runs until the response head arrives;
   * then, when a drain limit is given, the whole body has that long to arrive. Resolves with the status's body.
   */
  async #rawBytes(
    path: string,
    connectLimitMs: number,
    networkText: string,
    drainLimitMs?: number,
  ): Promise<{ bytes: Uint8Array; contentType: string | null }> {
    const headers = await this.#options.authorizationHeaders();
    const send = this.#options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    const controller = new AbortController();
    const connectTimer = this.#timers.setTimeout(() => controller.abort(), connectLimitMs);
    let response: Response;
    try {
      response = await send(this.#options.apiBaseUrl() + path, {
        method: 'GET',
        headers,
        signal: controller.signal,
        ...NO_REDIRECTS,
      });
    } catch {
      throw new ApiError(0, 'network_error', networkText);
    } finally {
      this.#timers.clearTimeout(connectTimer);
    }
    refuseRedirect(response);
    if (!isSuccess(response.status)) throw apiErrorOf(response.status, await readJsonObject(response));
    let drainTimedOut = false;
    const drainTimer =
      drainLimitMs === undefined
        ? undefined
        : this.#timers.setTimeout(() => {
            drainTimedOut = true;
            controller.abort();
          }, drainLimitMs);
    try {
      return { bytes: new Uint8Array(await response.arrayBuffer()), contentType: response.headers.get('Content-Type') };
    } catch (error) {
      if (drainTimedOut) throw new ApiError(504, 'drain_timeout', DRAIN_TIMEOUT_TEXT);
      throw error;
    } finally {
      if (drainTimer !== undefined) this.#timers.clearTimeout(drainTimer);
    }
  }

  /** Saves one court-record document as a file named `filename`. */
  async downloadAutosDocument(cnj: string, documentId: string, filename: string): Promise<void> {
    const { bytes, contentType } = await this.#rawBytes(
      pathOf('downloadAutosDocument', { cnj, documentId }),
      TIME_LIMITS_MS.rawDownloadConnect,
      NETWORK_ERROR_DOWNLOAD,
      TIME_LIMITS_MS.rawDownloadDrain,
    );
    (this.#options.saveFile ?? saveThroughBrowser)(bytes, filename, contentType ?? 'application/octet-stream');
  }

  /** The bytes of an office document. */
  async fetchOfficeDocumentContent(documentId: string): Promise<Uint8Array> {
    const { bytes } = await this.#rawBytes(
      pathOf('fetchOfficeDocumentContent', { documentId }),
      TIME_LIMITS_MS.rawContent,
      NETWORK_ERROR_CONTENT,
    );
    return bytes;
  }

  // ---- Organization, processes, search, conversations --------------------------------------------------------

  readCurrentOrganization() {
    return this.#call('readCurrentOrganization', none);
  }
  updateCurrentOrganization(name: string) {
    return this.#call('updateCurrentOrganization', none, { body: { name } });
  }
  lookupProcess(cnj: string) {
    return this.#call('lookupProcess', none, { body: { cnj } });
  }
  searchContext(q: string, caseId: string, mode: 'case' | 'office' = 'case') {
    return this.#call('searchContext', none, { query: { q, caseId, mode: mode === 'office' ? 'office' : undefined } });
  }
  listConversations() {
    return this.#call('listConversations', none);
  }
  getConversation(conversationId: string) {
    return this.#call('getConversation', { conversationId });
  }
  listActivity() {
    return this.#call('listActivity', none);
  }
  listMemories(caseId?: string) {
    return this.#call('listMemories', none, { query: { caseId } });
  }

  // ---- Cases ----------------------------------------------------------------------------------------------

  listCases() {
    return this.#call('listCases', none);
  }
  /** Without a registration the service uses the one of the user's profile. */
  importCasesFromOab(oab?: string) {
    return this.#call('importCasesFromOab', none, { body: oab === undefined ? {} : { oab } });
  }
  importCaseByCnj(cnj: string) {
    return this.#call('importCaseByCnj', none, { body: { cnj } });
  }
  archiveCase(caseId: string) {
    return this.#call('archiveCase', { caseId });
  }
  restoreCase(caseId: string) {
    return this.#call('restoreCase', { caseId });
  }
  getCaseDetail(caseId: string) {
    return this.#call('getCaseDetail', { caseId });
  }
  listCaseParties() {
    return this.#call('listCaseParties', none);
  }

  // ---- Case documents ---------------------------------------------------------------------------------------

  requestUploadCredential(caseId: string, file: { filename: string; sizeBytes: number; contentType?: string }) {
    return this.#call('requestUploadCredential', { caseId }, { body: uploadRequest(file) });
  }
  confirmDocument(caseId: string, documentId: string) {
    return this.#call('confirmDocument', { caseId, documentId }, { body: {} });
  }
  listDocuments(caseId: string) {
    return this.#call('listDocuments', { caseId });
  }
  requestDownloadCredential(caseId: string, documentId: string) {
    return this.#call('requestDownloadCredential', { caseId, documentId }, { body: {} });
  }
  getDocumentStructure(caseId: string, documentId: string) {
    return this.#call('getDocumentStructure', { caseId, documentId });
  }
  reindexDocument(caseId: string, documentId: string) {
    return this.#call('reindexDocument', { caseId, documentId }, { body: {} });
  }

  // ---- Office documents and signatures ---------------------------------------------------------------------

  requestOfficeUploadCredential(file: { filename: string; sizeBytes: number; contentType?: string }) {
    return this.#call('requestOfficeUploadCredential', none, { body: uploadRequest(file) });
  }
  confirmOfficeDocument(documentId: string) {
    return this.#call('confirmOfficeDocument', { documentId }, { body: {} });
  }
  listOfficeDocuments() {
    return this.#call('listOfficeDocuments', none);
  }
  reindexOfficeDocument(documentId: string) {
    return this.#call('reindexOfficeDocument', { documentId }, { body: {} });
  }
  requestOfficeDownloadCredential(documentId: string) {
    return this.#call('requestOfficeDownloadCredential', { documentId }, { body: {} });
  }
  requestDocumentSignature(
    documentId: string,
    request: { signingOrder: 'parallel' | 'sequential'; message: string; recipients: SignatureRecipient[] },
  ) {
    return this.#call('requestDocumentSignature', { documentId }, {
      body: {
        signing_order: request.signingOrder,
        ...(request.message.trim() === '' ? {} : { message: request.message }),
        recipients: request.recipients,
      },
    });
  }
  listSignatureRequests() {
    return this.#call('listSignatureRequests', none);
  }
  listSignatureContacts() {
    return this.#call('listSignatureContacts', none);
  }

  // ---- Deadlines and knowledge ------------------------------------------------------------------------------

  listDeadlines() {
    return this.#call('listDeadlines', none);
  }
  analyzeDeadlines() {
    return this.#call('analyzeDeadlines', none, { body: {} });
  }
  analyzeDeadlinesStatus() {
    return this.#call('analyzeDeadlinesStatus', none);
  }
  editDeadline(deadlineId: string, days: number) {
    return this.#call('editDeadline', { deadlineId }, { body: { days } });
  }
  discardDeadline(deadlineId: string) {
    return this.#call('discardDeadline', { deadlineId }, { body: {} });
  }
  knowledgeOverview() {
    return this.#call('knowledgeOverview', none);
  }
  knowledgeAsk(question: string, scope: 'office' | 'case' | 'public', caseId?: string) {
    return this.#call('knowledgeAsk', none, {
      body: caseId === undefined ? { question, scope } : { question, scope, case_id: wireId('case', caseId) },
    });
  }
  knowledgeFindings(filter: { caseId?: string; statuses?: readonly string[]; limit?: number; offset?: number } = {}) {
    const statuses = filter.statuses?.join(',');
    return this.#call('knowledgeFindings', none, {
      query: {
        case_id: filter.caseId,
        status: statuses ? statuses : undefined,
        limit: filter.limit === undefined ? undefined : String(filter.limit),
        offset: filter.offset === undefined ? undefined : String(filter.offset),
      },
    });
  }
  approveKnowledgeFinding(findingId: string) {
    return this.#call('approveKnowledgeFinding', { findingId }, { body: {} });
  }
  rejectKnowledgeFinding(findingId: string, reason: string) {
    return this.#call('rejectKnowledgeFinding', { findingId }, { body: { reason } });
  }
  knowledgeProvenance(itemId: string) {
    return this.#call('knowledgeProvenance', { itemId });
  }
  publishKnowledge(caseId?: string) {
    return this.#call('publishKnowledge', none, { body: caseId === undefined ? {} : { case_id: wireId('case', caseId) } });
  }

  // ---- Settings, profiles and scheduled actions -------------------------------------------------------------

  getSettings() {
    return this.#call('getSettings', none);
  }
  putSettings(settings: AgentSettingsWrite) {
    return this.#call('putSettings', none, { body: settings });
  }
  /** "?refresh=1" is appended as written when a fresh check is asked. */
  getAgentDiagnostics(refresh = false) {
    return this.#call('getAgentDiagnostics', none, { query: { refresh: refresh ? '1' : undefined } });
  }
  readProfile() {
    return this.#call('readProfile', none);
  }
  writeProfile(write: ProfileWrite) {
    return this.#call('writeProfile', none, { body: write });
  }
  requestAvatarCredential(contentType: string, sizeBytes: number) {
    return this.#call('requestAvatarCredential', none, { body: { content_type: contentType, size_bytes: sizeBytes } });
  }
  confirmAvatar() {
    return this.#call('confirmAvatar', none, { body: {} });
  }
  readOfficeProfile() {
    return this.#call('readOfficeProfile', none);
  }
  writeOfficeProfile(write: OfficeProfileWrite) {
    return this.#call('writeOfficeProfile', none, { body: write });
  }
  requestOfficeLogoCredential(contentType: string, sizeBytes: number) {
    return this.#call('requestOfficeLogoCredential', none, {
      body: { content_type: contentType, size_bytes: sizeBytes },
    });
  }
  confirmOfficeLogo() {
    return this.#call('confirmOfficeLogo', none, { body: {} });
  }
  listJobs() {
    return this.#call('listJobs', none);
  }
  createJob(job: { conversationId: string; prompt: string; schedule: string }) {
    return this.#call('createJob', none, {
      body: { conversation_id: wireId('conversation', job.conversationId), prompt: job.prompt, schedule: job.schedule },
    });
  }
  pauseJob(jobId: string) {
    return this.#call('pauseJob', { jobId });
  }
  resumeJob(jobId: string) {
    return this.#call('resumeJob', { jobId });
  }
  deleteJob(jobId: string) {
    return this.#call('deleteJob', { jobId });
  }

  // ---- Office e-mail and calendar ---------------------------------------------------------------------------

  getEmailAccount() {
    return this.#call('getEmailAccount', none);
  }
  getEmailAccountView() {
    return this.#call('getEmailAccountView', none);
  }
  connectEmailAccount(connection: EmailConnection) {
    return this.#call('connectEmailAccount', none, { body: connection });
  }
  updateEmailPermissions(permissions: AccountPermissions) {
    return this.#call('updateEmailPermissions', none, { body: permissions });
  }
  disconnectEmailAccount() {
    return this.#call('disconnectEmailAccount', none);
  }
  getEmailOAuthAuthorizeUrl(provider: string) {
    return this.#call('getEmailOAuthAuthorizeUrl', { provider });
  }
  getPersonalEmailOAuthAuthorizeUrl(provider: string) {
    return this.#call('getPersonalEmailOAuthAuthorizeUrl', { provider });
  }
  disconnectPersonalEmailAccount() {
    return this.#call('disconnectPersonalEmailAccount', none);
  }
  getCalendarAccount() {
    return this.#call('getCalendarAccount', none);
  }
  getCalendarAccountView() {
    return this.#call('getCalendarAccountView', none);
  }
  updateCalendarPermissions(permissions: AccountPermissions) {
    return this.#call('updateCalendarPermissions', none, { body: permissions });
  }
  disconnectCalendarAccount() {
    return this.#call('disconnectCalendarAccount', none);
  }
  getCalendarOAuthAuthorizeUrl(provider: string) {
    return this.#call('getCalendarOAuthAuthorizeUrl', { provider });
  }
  getPersonalCalendarOAuthAuthorizeUrl(provider: string) {
    return this.#call('getPersonalCalendarOAuthAuthorizeUrl', { provider });
  }
  disconnectPersonalCalendarAccount() {
    return this.#call('disconnectPersonalCalendarAccount', none);
  }
  listCalendarEvents(timeMin: string, timeMax: string) {
    return this.#call('listCalendarEvents', none, { query: { time_min: timeMin, time_max: timeMax } });
  }

  // ---- Certificates and court records -----------------------------------------------------------------------

  /** The certificate file and its password go out once, as a multipart form, and are kept nowhere. */
  uploadCertificate(certificate: Blob, password: string, filename = 'certificado.pfx') {
    const form = new FormData();
    form.append('certificado', certificate, filename);
    form.append('senha', password);
    return this.#call('uploadCertificate', none, { form });
  }
  /** "?page=" is appended as written. */
  listCertificates(page?: number | string) {
    return this.#call('listCertificates', none, { query: { page: page === undefined ? undefined : String(page) } });
  }
  getCertificate(certificateId: string) {
    return this.#call('getCertificate', { certificateId });
  }
  removeCertificate(certificateId: string) {
    return this.#call('removeCertificate', { certificateId });
  }
  upsertAuthentications(certificateId: string, settings: AuthenticationSettings) {
    return this.#call('upsertAuthentications', { certificateId }, { body: settings });
  }
  removeAuthentication(certificateId: string, authenticationId: string) {
    return this.#call('removeAuthentication', { certificateId, authenticationId });
  }
  listTribunais() {
    return this.#call('listTribunais', none);
  }
  listSistemas(filter: { tribunal?: string; utiliza2fa?: boolean; utilizaCertificadoDigital?: boolean } = {}) {
    const flag = (value: boolean | undefined) => (value === undefined ? undefined : value ? 'true' : 'false');
    const tribunal = filter.tribunal?.trim();
    return this.#call('listSistemas', none, {
      query: {
        tribunal: tribunal ? tribunal : undefined,
        utiliza_2fa: flag(filter.utiliza2fa),
        utiliza_certificado_digital: flag(filter.utilizaCertificadoDigital),
      },
    });
  }
  requestAutos(cnj: string) {
    return this.#call('requestAutos', { cnj }, { body: {} });
  }
  getAutosStatus(cnj: string) {
    return this.#call('getAutosStatus', { cnj });
  }
  listAutosDocuments(cnj: string) {
    return this.#call('listAutosDocuments', { cnj });
  }

  // ---- Meetings and desktop sessions ------------------------------------------------------------------------

  generateMeetingMinutes(request: MinutesRequest) {
    return this.#call('generateMeetingMinutes', none, { body: request });
  }
  exportMeetingMinutes(request: MinutesExportRequest) {
    return this.#call('exportMeetingMinutes', none, { body: request });
  }
  respondDesktopSession(requestId: string, response: DesktopSessionResponse) {
    return this.#call('respondDesktopSession', { requestId }, { body: response });
  }
  respondDesktopSessionControl(action: DesktopControlAction) {
    return this.#call('respondDesktopSessionControl', none, { body: { action } });
  }
  getDesktopSessionView() {
    return this.#call('getDesktopSessionView', none);
  }
  getDesktopSessionReport(sessionId: string) {
    return this.#call('getDesktopSessionReport', { sessionId });
  }
}

function uploadRequest(file: { filename: string; sizeBytes: number; contentType?: string }) {
  const body: RequestBodies['requestUploadCredential'] = { filename: file.filename, size_bytes: file.sizeBytes };
  if (file.contentType) body.content_type = file.contentType;
  return body;
}
