// The Quillmora service as the pages see it, written down once: every REST operation (method, path, time limit,
// the member it returns), the bodies it takes and gives, and the chat socket's events in both directions. The page
// client and the test fakes of the service are both typed from here, so a renamed field breaks the type check on
// both sides instead of reaching a user.

// ---- Records --------------------------------------------------------------------------------------------------

/** An id in a message going back to the service: as the service sent it, a text or a number. */
export type WireId = string | number;

export interface Organization {
  id: string | null;
  name: string | null;
  organizationId: string | null;
  createdBy: string | null;
}

export interface ProcessRole {
  label: string | null;
  /** "ATIVO", "PASSIVO" or another text. */
  pole: string | null;
}

export interface ProcessParty {
  name: string | null;
  document: string | null;
  roles: ProcessRole[] | null;
  lawyers: string[] | null;
}

export interface ProcessMovement {
  date: string | null;
  type: string | null;
  content: string | null;
  sourceName: string | null;
}

/** A process as the court-records source gives it; also the context panel's last consulted process. */
export interface ProcessRecord {
  cnj: string | null;
  court: string | null;
  courtUnit: string | null;
  state: string | null;
  activePoleTitle: string | null;
  passivePoleTitle: string | null;
  lastMovementDate: string | null;
  movementCount: number | null;
  parties: ProcessParty[] | null;
  movements: ProcessMovement[] | null;
}

export type SearchHitType = 'case' | 'process' | 'party' | 'document' | 'memory';

export interface SearchHit {
  type: SearchHitType | string;
  title: string;
  snippet: string;
}

export interface ConversationSummary {
  id: string;
  /** None for a conversation the service has not titled. */
  title: string | null;
  /** Every conversation of the page is the pilot case's; the page does not need it. */
  caseId?: string;
  createdAt: string;
  updatedAt: string;
}

export interface Citation {
  label: string;
  /** None for a source that has no address; such a citation is plain text. */
  sourceRef: string | null;
}

export interface MessageFile {
  documentId: string;
  filename: string;
  /** Another word is a file of a kind the page draws as a document. */
  kind: 'image' | 'document' | (string & {});
}

export interface ConversationMessage {
  id: string;
  /** Another word is an author the page does not know, whose message is shown apart from both. */
  role: 'USER' | 'AI' | (string & {});
  createdAt: string;
  content: string;
  citations: Citation[];
  requiresHumanReview: boolean;
  attachments: MessageFile[];
  artifacts: MessageFile[];
}

export interface ConversationDetail {
  /** The page does not need it. */
  caseId?: string;
  /** Null stands where a message could not be read, so its place in the conversation stays marked. */
  messages: (ConversationMessage | null)[];
}

export interface ActivityEvent {
  event: string;
  detail: { filename?: string; cnj?: string; oab?: string } | null;
  createdAt: string;
}

export interface Memory {
  id: string;
  content: string;
  kind: string;
  metadata: { origin?: string } | null;
  createdAt: string;
}

export interface ProcessSummary {
  court: string | null;
  courtUnit: string | null;
  state: string | null;
  lastMovementDate: string | null;
  movementCount: number | null;
  partiesCount: number;
  movementsStored: number;
}

export interface CaseRecord {
  id: string;
  title: string | null;
  cnj: string | null;
  archivedAt: string | null;
  createdAt: string;
  process: ProcessSummary | null;
}

export interface CaseParty {
  id: string;
  name: string;
  document: string | null;
  personType: string | null;
  roles: { type: string; label: string | null; pole: string | null }[];
  lawyers: string[];
}

export interface CaseMovement {
  id: string;
  date: string | null;
  type: string | null;
  sourceName: string | null;
  content: string | null;
}

export interface CaseDetail extends CaseRecord {
  process: (ProcessSummary & { parties: CaseParty[]; movements: CaseMovement[] }) | null;
}

export interface PartyEntry {
  name: string;
  cases: { cnj: string | null; title: string | null; pole: string | null }[];
}

/** The indexing states the page knows. */
export type IndexStatus = 'pending_upload' | 'registered' | 'indexed' | 'index_failed';

export interface CaseDocument {
  id: string;
  filename: string;
  /** Empty when the service does not know it. */
  contentType: string;
  sizeBytes: number;
  /** One of IndexStatus, or a state the page does not know yet. */
  indexStatus: string;
  failureCode: string | null;
  acquiredAt: string | null;
  createdAt: string;
}

export interface OfficeDocument {
  id: string;
  filename: string;
  sizeBytes: number;
  acquiredAt: string;
  indexStatus: string;
  indexedAt: string | null;
  failureCode: string | null;
}

export interface UploadCredential {
  documentId: string;
  uploadUrl: string;
  headers: Record<string, string>;
}

export interface OutlineNode {
  path: string;
  label: string;
  children: OutlineNode[];
}

export interface DocumentStructure {
  chunks: number;
  pages: { from: number; to: number } | null;
  outline: OutlineNode[];
}

export interface SignatureField {
  type: 'SIGNATURE' | 'DATE';
  page: number;
  positionX: number;
  positionY: number;
  width: number;
  height: number;
}

export interface SignatureRecipient {
  name: string;
  email: string;
  fields?: SignatureField[];
}

export interface SignatureRequest {
  id: string;
  filename: string;
  caseName: string | null;
  status: 'draft' | 'pending' | 'completed' | 'rejected' | 'cancelled' | string;
  statusDetail: string | null;
  recipients: { name: string; email: string; status: string }[];
  createdAt: string;
  completedAt: string | null;
}

export interface Contact {
  name: string;
  email: string;
}

export interface Deadline {
  id: string;
  caseId: string;
  cnj: string;
  caseTitle: string | null;
  description: string;
  days: number | null;
  businessDays: boolean;
  dueDate: string | null;
  daysRemaining: number | null;
  movementDate: string | null;
  state: string;
  createdAt: string;
}

export interface DeadlineAnalysis {
  running: boolean;
  analyzed: number;
  total: number;
  failed: number;
  detected: number;
  finishedAt: string | null;
}

export interface KnowledgeOverview {
  workspace: { configured: boolean };
  pendingReview: number;
}

export interface KnowledgeAnswer {
  answer: string | null;
  sources: { uri: string; title: string | null }[] | null;
  error: string | null;
}

export interface Finding {
  id: string;
  statement: string;
  status: string;
  verificationStatus: string;
  confidence: number | null;
  ontologyVersion: string;
  graphId: string | null;
}

export interface Provenance {
  canonical: {
    evidence: {
      documentId?: string;
      sourceId?: string;
      pageFrom: number | null;
      sectionPath: string | null;
      passage: string | null;
    }[];
  } | null;
  graph: unknown;
}

export interface AgentSettings {
  qa_model: string | null;
  top_k: number;
  jurisdiction: string;
  timeout_ms: number;
  updated_by: string | null;
  updated_at: string | null;
}

export type AgentSettingsWrite = Pick<AgentSettings, 'qa_model' | 'top_k' | 'jurisdiction' | 'timeout_ms'>;

export interface AgentDiagnostics {
  models: string[];
  /** `urlHost` is empty when the service names none. */
  legalMcp: { configured: boolean; reachable: boolean; urlHost: string };
  escavador: { configured: boolean };
}

export interface Profile {
  fullName: string | null;
  professionalName: string | null;
  contactEmail: string | null;
  avatarUrl: string | null;
  oabNumber: string | null;
  oabState: string | null;
  completedAt: string | null;
  dismissedAt: string | null;
}

/** Body of a profile write; only the keys given are sent. */
export interface ProfileWrite {
  full_name?: string;
  professional_name?: string;
  contact_email?: string;
  oab_number?: string;
  oab_state?: string;
  completed?: true;
  dismissed?: true;
  practice_areas?: string[];
  courts?: string[];
  work_mode?: string;
  job_title?: string;
  objectives?: string[];
  response_length?: string;
  response_style?: string;
}

export interface PictureCredential {
  uploadUrl: string;
  method: string;
  headers: Record<string, string>;
}

export interface OfficeProfile {
  razaoSocial: string | null;
  cnpj: string | null;
  website: string | null;
  contactEmails: string[];
  phone: string | null;
  endereco: string | null;
  cep: string | null;
  instagram: string | null;
  linkedin: string | null;
  descricao: string | null;
  unidade: string | null;
  logoUrl: string | null;
}

export interface OfficeProfileWrite {
  razao_social?: string;
  cnpj?: string;
  website?: string;
  contact_emails?: string[];
  phone?: string;
  endereco?: string;
  cep?: string;
  instagram?: string;
  linkedin?: string;
  descricao?: string;
  unidade?: string;
}

export interface Job {
  id: string;
  prompt: string;
  schedule: string;
  enabled: boolean;
  pauseReason: string | null;
  nextRunAt: string | null;
  lastRunAt: string | null;
  lastStatus: string | null;
  lastError: string | null;
}

export type AccountProvider = 'smtp_imap' | 'google' | 'microsoft';

export interface OfficeAccount {
  connected: boolean;
  /** Empty while nothing is connected. */
  email: string;
  provider: AccountProvider | string | null;
  connected_at: string | null;
  agent_can_read: boolean;
  agent_can_send: boolean;
  oauth: { google: boolean; microsoft: boolean };
}

export interface PersonalAccount {
  email: string;
  provider: string | null;
  agent_can_read: boolean;
  agent_can_send: boolean;
  connected_at: string | null;
}

export interface AccountPermissions {
  agent_can_read: boolean;
  agent_can_send: boolean;
}

export interface EmailConnection extends AccountPermissions {
  email: string;
  imap: { host: string; port: number; tls: true };
  smtp: { host: string; port: number; tls: true };
  password: string;
}

export interface CalendarEvent {
  id: string;
  /** May be empty. */
  title: string;
  start: string;
  end: string;
  all_day: boolean;
  location: string | null;
  attendees: unknown[];
  description_preview: string | null;
  web_link: string | null;
}

export interface Certificate {
  id: string;
  nome: string | null;
  cpf: string | null;
  expira_em: string | null;
}

export interface CertificateAuthentication {
  id: string;
  tribunal: string | null;
  sistema: string | null;
  criado_em: string | null;
  atualizado_em: string | null;
}

export interface AuthenticationSettings {
  tribunal: string;
  sistemas: string[];
  secret_2fa: string;
}

export interface AutosState {
  status: 'PENDENTE' | 'SUCESSO' | 'ERRO' | string;
  mensagem: string | null;
}

export interface MinutesRequest {
  meetingId: string;
  title: string;
  startedAt: string;
  durationMs: number;
  segments: { startMs: number; endMs: number; speaker: string; text: string; uncertain: boolean }[];
}

export interface MinutesExportRequest {
  markdown: string;
  filename: string;
  format: 'docx' | 'pdf';
}

export type DesktopSessionResponse =
  | {
      approved: true;
      window_ids?: number[];
      domains?: string[];
      duration_ms: number;
      max_rounds: number;
      fullscreen: boolean;
      vision_frames?: number;
    }
  | { approved: false };

export type DesktopControlAction = 'pause' | 'resume' | 'takeover' | 'stop';

export interface DesktopLastAction {
  tool: string;
  kind: string;
  state: string;
  digest: string;
  at: string;
}

export interface DesktopSessionWire {
  session_id: string;
  lifecycle: string;
  rounds_used: number;
  max_rounds: number;
  deadline_at: string | null;
  last_action: DesktopLastAction | null;
  fullscreen?: boolean;
  vision_frames?: number;
  frames_used?: number;
}

/** A step of a session's history or report; a member that could not be read is empty. */
export interface DesktopStep {
  session_id: string;
  created_at: string;
  tool: string;
  tool_class: string | null;
  state: string;
  decision: string | null;
  agent: string;
  parameters: Record<string, unknown>;
}

// ---- Operations ---------------------------------------------------------------------------------------------

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'DELETE';

/** Time limits in milliseconds; every request has one. */
export const TIME_LIMITS_MS = {
  default: 15_000,
  long: 90_000,
  courtRecords: 120_000,
  minutes: 200_000,
  rawDownloadConnect: 15_000,
  rawDownloadDrain: 60_000,
  rawContent: 30_000,
} as const;

export interface OperationSpec {
  readonly method: HttpMethod;
  /** "{name}" is inserted as given; "{name*}" is percent-encoded first. */
  readonly path: string;
  readonly limit?: 'long' | 'courtRecords' | 'minutes';
  /** The one member of the body the operation returns; null: the body is discarded; absent: the whole body. */
  readonly result?: string | null;
  /** A transfer of file bytes rather than JSON. */
  readonly raw?: 'download' | 'content';
}

/** The whole body each operation's answer carries (file bytes for the raw transfers). */
export interface ResponseBodies {
  readCurrentOrganization: Organization;
  updateCurrentOrganization: Organization;
  lookupProcess: ProcessRecord;
  searchContext: { results: SearchHit[] };
  listConversations: ConversationSummary[];
  getConversation: ConversationDetail;
  listActivity: { events: ActivityEvent[] };
  listMemories: { memories: Memory[] };

  listCases: { cases: CaseRecord[] };
  importCasesFromOab: { result: { imported: number; updated: number; truncated: boolean } };
  importCaseByCnj: { result: { imported: boolean; cnj: string } };
  archiveCase: { case: CaseRecord };
  restoreCase: { case: CaseRecord };
  getCaseDetail: { case: CaseDetail };
  listCaseParties: { parties: PartyEntry[]; casesRead: number };

  requestUploadCredential: UploadCredential;
  confirmDocument: { document: CaseDocument };
  listDocuments: { documents: CaseDocument[] };
  requestDownloadCredential: { downloadUrl: string };
  getDocumentStructure: DocumentStructure;
  reindexDocument: { document: CaseDocument };

  requestOfficeUploadCredential: UploadCredential;
  confirmOfficeDocument: { document: OfficeDocument };
  listOfficeDocuments: { documents: OfficeDocument[] };
  reindexOfficeDocument: { document: OfficeDocument };
  requestOfficeDownloadCredential: { downloadUrl: string };
  fetchOfficeDocumentContent: Uint8Array;
  requestDocumentSignature: Record<string, unknown>;
  listSignatureRequests: { requests: SignatureRequest[] };
  listSignatureContacts: { contacts: Contact[] };

  listDeadlines: { deadlines: Deadline[] };
  analyzeDeadlines: DeadlineAnalysis;
  analyzeDeadlinesStatus: DeadlineAnalysis;
  editDeadline: { deadline: Deadline };
  discardDeadline: { deadline: Deadline };
  knowledgeOverview: KnowledgeOverview;
  knowledgeAsk: KnowledgeAnswer;
  knowledgeFindings: { items: Finding[]; total: number };
  approveKnowledgeFinding: Record<string, unknown>;
  rejectKnowledgeFinding: Record<string, unknown>;
  knowledgeProvenance: Provenance;
  publishKnowledge: { id: string; itemCount: number };

  getSettings: { settings: AgentSettings };
  putSettings: { settings: AgentSettings };
  getAgentDiagnostics: AgentDiagnostics;
  readProfile: { profile: Profile | null };
  writeProfile: { profile: Profile };
  requestAvatarCredential: PictureCredential;
  confirmAvatar: { profile: Profile };
  readOfficeProfile: { profile: OfficeProfile };
  writeOfficeProfile: { profile: OfficeProfile };
  requestOfficeLogoCredential: PictureCredential;
  confirmOfficeLogo: { profile: OfficeProfile };
  listJobs: { jobs: Job[] };
  createJob: { job: Job };
  pauseJob: { job: Job };
  resumeJob: { job: Job };
  deleteJob: Record<string, unknown>;

  getEmailAccount: { email: OfficeAccount; personal: PersonalAccount | null };
  getEmailAccountView: { email: OfficeAccount; personal: PersonalAccount | null };
  connectEmailAccount: { email: OfficeAccount };
  updateEmailPermissions: { email: OfficeAccount };
  disconnectEmailAccount: Record<string, unknown>;
  getEmailOAuthAuthorizeUrl: { url: string };
  getPersonalEmailOAuthAuthorizeUrl: { url: string };
  disconnectPersonalEmailAccount: Record<string, unknown>;
  getCalendarAccount: { calendar: OfficeAccount; personal: PersonalAccount | null };
  getCalendarAccountView: { calendar: OfficeAccount; personal: PersonalAccount | null };
  updateCalendarPermissions: { calendar: OfficeAccount };
  disconnectCalendarAccount: Record<string, unknown>;
  getCalendarOAuthAuthorizeUrl: { url: string };
  getPersonalCalendarOAuthAuthorizeUrl: { url: string };
  disconnectPersonalCalendarAccount: Record<string, unknown>;
  listCalendarEvents: { calendar_events: { events: CalendarEvent[]; truncated: boolean } };

  uploadCertificate: { nome?: string | null };
  listCertificates: { items: Certificate[] };
  getCertificate: Omit<Certificate, 'id'> & { autenticacoes: CertificateAuthentication[] };
  removeCertificate: Record<string, unknown>;
  upsertAuthentications: Record<string, unknown>;
  removeAuthentication: Record<string, unknown>;
  listTribunais: { items: { sigla: string; nome: string | null }[] };
  listSistemas: { items: { sistema_nome: string }[] };
  requestAutos: AutosState;
  getAutosStatus: AutosState;
  listAutosDocuments: { items: { id: string; nome: string | null }[] };
  downloadAutosDocument: Uint8Array;

  generateMeetingMinutes: { minutesMarkdown: string };
  exportMeetingMinutes: { base64: string; mime: string };
  respondDesktopSession: { status?: string };
  respondDesktopSessionControl: { lifecycle: string | null; kind?: string; desktop_delivery: string | null };
  getDesktopSessionView: { uid: string; session: DesktopSessionWire | null; history: DesktopStep[] };
  getDesktopSessionReport: { steps: DesktopStep[] };
}

export type OperationName = keyof ResponseBodies;

/** The JSON body each operation sends; operations missing here send none. */
export interface RequestBodies {
  updateCurrentOrganization: { name: string };
  lookupProcess: { cnj: string };
  importCasesFromOab: { oab?: string };
  importCaseByCnj: { cnj: string };
  requestUploadCredential: { filename: string; size_bytes: number; content_type?: string };
  confirmDocument: Record<string, never>;
  requestDownloadCredential: Record<string, never>;
  reindexDocument: Record<string, never>;
  requestOfficeUploadCredential: { filename: string; size_bytes: number; content_type?: string };
  confirmOfficeDocument: Record<string, never>;
  reindexOfficeDocument: Record<string, never>;
  requestOfficeDownloadCredential: Record<string, never>;
  requestDocumentSignature: {
    signing_order: 'parallel' | 'sequential';
    message?: string;
    recipients: SignatureRecipient[];
  };
  analyzeDeadlines: Record<string, never>;
  editDeadline: { days: number };
  discardDeadline: Record<string, never>;
  knowledgeAsk: { question: string; scope: 'office' | 'case' | 'public'; case_id?: WireId };
  approveKnowledgeFinding: Record<string, never>;
  rejectKnowledgeFinding: { reason: string };
  publishKnowledge: { case_id?: WireId };
  putSettings: AgentSettingsWrite;
  writeProfile: ProfileWrite;
  requestAvatarCredential: { content_type: string; size_bytes: number };
  confirmAvatar: Record<string, never>;
  writeOfficeProfile: OfficeProfileWrite;
  requestOfficeLogoCredential: { content_type: string; size_bytes: number };
  confirmOfficeLogo: Record<string, never>;
  createJob: { conversation_id: WireId; prompt: string; schedule: string };
  connectEmailAccount: EmailConnection;
  updateEmailPermissions: AccountPermissions;
  updateCalendarPermissions: AccountPermissions;
  upsertAuthentications: AuthenticationSettings;
  requestAutos: Record<string, never>;
  generateMeetingMinutes: MinutesRequest;
  exportMeetingMinutes: MinutesExportRequest;
  respondDesktopSession: DesktopSessionResponse;
  respondDesktopSessionControl: { action: DesktopControlAction };
}

/** Query parameters, in the order they are sent; each only when given. */
export interface Queries {
  searchContext: { q: string; caseId: string; mode?: 'office' };
  listMemories: { caseId?: string };
  knowledgeFindings: { case_id?: string; status?: string; limit?: string; offset?: string };
  getAgentDiagnostics: { refresh?: '1' };
  listCalendarEvents: { time_min: string; time_max: string };
  listCertificates: { page?: string };
  listSistemas: { tribunal?: string; utiliza_2fa?: 'true' | 'false'; utiliza_certificado_digital?: 'true' | 'false' };
}

/** The multipart form of the one upload that is not JSON. */
export interface MultipartBodies {
  uploadCertificate: { certificado: Blob; senha: string };
}

export const OPERATIONS = {
  readCurrentOrganization: { method: 'GET', path: '/organizations/current' },
  updateCurrentOrganization: { method: 'PUT', path: '/organizations/current' },
  lookupProcess: { method: 'POST', path: '/processes/lookup', limit: 'long' },
  searchContext: { method: 'GET', path: '/search' },
  listConversations: { method: 'GET', path: '/conversations' },
  getConversation: { method: 'GET', path: '/conversations/{conversationId}' },
  listActivity: { method: 'GET', path: '/activity' },
  listMemories: { method: 'GET', path: '/memories' },

  listCases: { method: 'GET', path: '/cases', result: 'cases' },
  importCasesFromOab: { method: 'POST', path: '/cases/import-from-oab', limit: 'long', result: 'result' },
  importCaseByCnj: { method: 'POST', path: '/cases/import-by-cnj', limit: 'long', result: 'result' },
  archiveCase: { method: 'POST', path: '/cases/{caseId*}/archive', result: 'case' },
  restoreCase: { method: 'POST', path: '/cases/{caseId*}/restore', result: 'case' },
  getCaseDetail: { method: 'GET', path: '/cases/{caseId*}', result: 'case' },
  listCaseParties: { method: 'GET', path: '/cases/parties' },

  requestUploadCredential: { method: 'POST', path: '/cases/{caseId}/documents/upload-credential' },
  confirmDocument: { method: 'POST', path: '/cases/{caseId}/documents/{documentId}/confirm', result: 'document' },
  listDocuments: { method: 'GET', path: '/cases/{caseId}/documents', result: 'documents' },
  requestDownloadCredential: { method: 'POST', path: '/cases/{caseId}/documents/{documentId}/download-credential' },
  getDocumentStructure: { method: 'GET', path: '/cases/{caseId}/documents/{documentId}/structure' },
  reindexDocument: { method: 'POST', path: '/cases/{caseId}/documents/{documentId}/reindex', result: 'document' },

  requestOfficeUploadCredential: { method: 'POST', path: '/documents/upload-credential' },
  confirmOfficeDocument: { method: 'POST', path: '/documents/{documentId}/confirm', result: 'document' },
  listOfficeDocuments: { method: 'GET', path: '/documents', result: 'documents' },
  reindexOfficeDocument: { method: 'POST', path: '/documents/{documentId}/reindex', result: 'document' },
  requestOfficeDownloadCredential: { method: 'POST', path: '/documents/{documentId}/download-credential' },
  fetchOfficeDocumentContent: { method: 'GET', path: '/documents/{documentId*}/content', raw: 'content' },
  requestDocumentSignature: { method: 'POST', path: '/documents/{documentId*}/signature-request' },
  listSignatureRequests: { method: 'GET', path: '/signature-requests' },
  listSignatureContacts: { method: 'GET', path: '/signature-contacts' },

  listDeadlines: { method: 'GET', path: '/deadlines', result: 'deadlines' },
  analyzeDeadlines: { method: 'POST', path: '/deadlines/analyze' },
  analyzeDeadlinesStatus: { method: 'GET', path: '/deadlines/analyze/status' },
  editDeadline: { method: 'POST', path: '/deadlines/{deadlineId}/edit', result: 'deadline' },
  discardDeadline: { method: 'POST', path: '/deadlines/{deadlineId}/discard', result: 'deadline' },
  knowledgeOverview: { method: 'GET', path: '/knowledge/overview' },
  knowledgeAsk: { method: 'POST', path: '/knowledge/query' },
  knowledgeFindings: { method: 'GET', path: '/knowledge/findings' },
  approveKnowledgeFinding: { method: 'POST', path: '/knowledge/findings/{findingId}/approve' },
  rejectKnowledgeFinding: { method: 'POST', path: '/knowledge/findings/{findingId}/reject' },
  knowledgeProvenance: { method: 'GET', path: '/knowledge/provenance/{itemId}' },
  publishKnowledge: { method: 'POST', path: '/knowledge/publications' },

  getSettings: { method: 'GET', path: '/settings', result: 'settings' },
  putSettings: { method: 'PUT', path: '/settings', result: 'settings' },
  getAgentDiagnostics: { method: 'GET', path: '/settings/agent' },
  readProfile: { method: 'GET', path: '/profile', result: 'profile' },
  writeProfile: { method: 'PUT', path: '/profile', result: 'profile' },
  requestAvatarCredential: { method: 'POST', path: '/profile/avatar/credential' },
  confirmAvatar: { method: 'POST', path: '/profile/avatar/confirm', result: 'profile' },
  readOfficeProfile: { method: 'GET', path: '/office-profile', result: 'profile' },
  writeOfficeProfile: { method: 'PUT', path: '/office-profile', result: 'profile' },
  requestOfficeLogoCredential: { method: 'POST', path: '/office-profile/logo/credential' },
  confirmOfficeLogo: { method: 'POST', path: '/office-profile/logo/confirm', result: 'profile' },
  listJobs: { method: 'GET', path: '/jobs', result: 'jobs' },
  createJob: { method: 'POST', path: '/jobs', result: 'job' },
  pauseJob: { method: 'POST', path: '/jobs/{jobId}/pause', result: 'job' },
  resumeJob: { method: 'POST', path: '/jobs/{jobId}/resume', result: 'job' },
  deleteJob: { method: 'DELETE', path: '/jobs/{jobId}', result: null },

  getEmailAccount: { method: 'GET', path: '/office/email', result: 'email' },
  getEmailAccountView: { method: 'GET', path: '/office/email' },
  connectEmailAccount: { method: 'PUT', path: '/office/email', result: 'email' },
  updateEmailPermissions: { method: 'PUT', path: '/office/email/permissions', result: 'email' },
  disconnectEmailAccount: { method: 'DELETE', path: '/office/email', result: null },
  getEmailOAuthAuthorizeUrl: { method: 'GET', path: '/office/email/oauth/{provider}/authorize', result: 'url' },
  getPersonalEmailOAuthAuthorizeUrl: {
    method: 'GET',
    path: '/office/email/oauth/{provider}/authorize/personal',
    result: 'url',
  },
  disconnectPersonalEmailAccount: { method: 'DELETE', path: '/office/email/personal', result: null },
  getCalendarAccount: { method: 'GET', path: '/office/calendar', result: 'calendar' },
  getCalendarAccountView: { method: 'GET', path: '/office/calendar' },
  updateCalendarPermissions: { method: 'PUT', path: '/office/calendar/permissions', result: 'calendar' },
  disconnectCalendarAccount: { method: 'DELETE', path: '/office/calendar', result: null },
  getCalendarOAuthAuthorizeUrl: { method: 'GET', path: '/office/calendar/oauth/{provider}/authorize', result: 'url' },
  getPersonalCalendarOAuthAuthorizeUrl: {
    method: 'GET',
    path: '/office/calendar/oauth/{provider}/authorize/personal',
    result: 'url',
  },
  disconnectPersonalCalendarAccount: { method: 'DELETE', path: '/office/calendar/personal', result: null },
  listCalendarEvents: { method: 'GET', path: '/office/calendar/events', limit: 'long', result: 'calendar_events' },

  uploadCertificate: { method: 'POST', path: '/certificates' },
  listCertificates: { method: 'GET', path: '/certificates' },
  getCertificate: { method: 'GET', path: '/certificates/{certificateId*}' },
  removeCertificate: { method: 'DELETE', path: '/certificates/{certificateId*}', result: null },
  upsertAuthentications: { method: 'POST', path: '/certificates/{certificateId*}/authentications' },
  removeAuthentication: {
    method: 'DELETE',
    path: '/certificates/{certificateId*}/authentications/{authenticationId*}',
    result: null,
  },
  listTribunais: { method: 'GET', path: '/certificates/catalogs/tribunais' },
  listSistemas: { method: 'GET', path: '/certificates/catalogs/sistemas' },
  requestAutos: { method: 'POST', path: '/certificates/autos/{cnj*}/solicitar', limit: 'courtRecords' },
  getAutosStatus: { method: 'GET', path: '/certificates/autos/{cnj*}/status', limit: 'courtRecords' },
  listAutosDocuments: { method: 'GET', path: '/certificates/autos/{cnj*}/documentos' },
  downloadAutosDocument: {
    method: 'GET',
    path: '/certificates/autos/{cnj*}/documentos/{documentId*}',
    raw: 'download',
  },

  generateMeetingMinutes: { method: 'POST', path: '/meetings/minutes', limit: 'minutes' },
  exportMeetingMinutes: { method: 'POST', path: '/meetings/export', limit: 'minutes' },
  respondDesktopSession: { method: 'POST', path: '/desktop/sessions/requests/{requestId*}/respond' },
  respondDesktopSessionControl: { method: 'POST', path: '/desktop/sessions/controls' },
  getDesktopSessionView: { method: 'GET', path: '/desktop/sessions/view' },
  getDesktopSessionReport: { method: 'GET', path: '/desktop/sessions/{sessionId*}/report' },
} as const satisfies { [K in OperationName]: OperationSpec };

type Spec<K extends OperationName> = (typeof OPERATIONS)[K];

type ParamNames<P extends string> = P extends `${string}{${infer Name}}${infer Rest}`
  ? (Name extends `${infer Bare}*` ? Bare : Name) | ParamNames<Rest>
  : never;

/** The path parameters of an operation, by name: {caseId: string} for "/cases/{caseId*}/archive". */
export type PathParams<K extends OperationName> = { [P in ParamNames<Spec<K>['path']>]: string };

/** What an operation resolves with: the named member, nothing, or the whole body. */
export type ResultOf<K extends OperationName> =
  Spec<K> extends { result: null }
    ? void
    : Spec<K> extends { result: infer Member extends keyof ResponseBodies[K] }
      ? ResponseBodies[K][Member]
      : ResponseBodies[K];

export function limitOf(name: OperationName): number {
  const spec: OperationSpec = OPERATIONS[name];
  if (spec.raw === 'download') return TIME_LIMITS_MS.rawDownloadConnect;
  if (spec.raw === 'content') return TIME_LIMITS_MS.rawContent;
  return TIME_LIMITS_MS[spec.limit ?? 'default'];
}

/** The operation's path with its parameters put in: "{name*}" percent-encoded, "{name}" as given. */
export function pathOf<K extends OperationName>(name: K, params: PathParams<K>): string {
  const values = params as Record<string, string>;
  return OPERATIONS[name].path.replace(/\{(\w+)(\*?)\}/g, (_, key: string, encoded: string) => {
    const value = values[key];
    if (value === undefined) throw new TypeError(`${name}: missing path parameter ${key}`);
    return encoded ? encodeURIComponent(value) : value;
  });
}

/** "?a=1&b=2" from the parameters that are given, in the order of the object, values percent-encoded. */
export function queryOf(query: Record<string, string | undefined>): string {
  const given = Object.entries(query).filter((entry): entry is [string, string] => entry[1] !== undefined);
  return given.length === 0 ? '' : `?${given.map(([key, value]) => `${key}=${encodeURIComponent(value)}`).join('&')}`;
}

// ---- Chat socket --------------------------------------------------------------------------------------------

/** Handshake authentication: a Firebase ID token, or the development identity. */
export type ChatAuth =
  | { token: string }
  | { token: null }
  | { token: null; devUserId: string; devOrganizationId?: string };

export interface ChatAckError {
  /** `message` is empty when the service gave none. */
  error: { message: string; code?: string };
}

export type CaseOpenAck = Record<string, never> | ChatAckError;
export type ChatSendAck = { conversation_id?: string; title?: string } | ChatAckError;
export type ConfirmResponseAck = Record<string, never> | ChatAckError;

export interface ChatSendPayload {
  case_id: WireId;
  conversation_id?: WireId;
  content: string;
  document_ids?: WireId[];
  context_mode?: 'office';
}

export interface ClientToServerEvents {
  'case:open': (payload: { case_id: WireId }, ack: (answer: CaseOpenAck) => void) => void;
  'chat:send': (payload: ChatSendPayload, ack: (answer: ChatSendAck) => void) => void;
  'chat:cancel': (payload: { conversation_id: WireId }) => void;
  'chat:confirm_response': (
    payload: { conversation_id: WireId; confirmation_id: WireId; approved: boolean },
    ack: (answer: ConfirmResponseAck) => void,
  ) => void;
  'chat:resume': (payload: { conversation_id: WireId; last_seq?: number }) => void;
}

export interface ConfirmationSummaryWire {
  to?: string[];
  cc?: string[];
  subject?: string;
  body_preview?: string;
  title?: string;
  start?: string;
  end?: string;
  attendees?: string[];
  location?: string;
  description_preview?: string;
  filename?: string;
  format?: string;
  size_bytes?: number;
  content_preview?: string;
}

/** A window offered for a session; the desktop names some without a title (null), a minimised one for instance. */
export interface SessionWindowWire {
  window_id: number;
  app: string;
  title: string | null;
  available: boolean;
}

export interface ServerToClientEvents {
  'chat:token': (payload: { conversation_id: string; delta: string; seq: number }) => void;
  'chat:tool': (payload: { conversation_id: string; tool: string; args?: unknown; status: string }) => void;
  'chat:citation': (payload: { conversation_id: string; citations: Citation[] }) => void;
  'chat:confirm_request': (payload: {
    conversation_id: string;
    confirmation_id: string;
    tool: string;
    summary?: ConfirmationSummaryWire;
  }) => void;
  'chat:review_flag': (payload: { conversation_id: string }) => void;
  'chat:done': (payload: { conversation_id: string; reason?: string }) => void;
  /** `message` may be none or empty: the answer still ends, with the page's own words. */
  'chat:error': (payload: { conversation_id?: string; code?: string; message?: string | null }) => void;
  'chat:resume_missed': (payload: { conversation_id: string }) => void;
  'document:registered': (payload: { document_id: string; case_id?: string; filename?: string }) => void;
  'document:indexed': (payload: {
    document_id: string;
    case_id?: string;
    filename?: string;
    chunks?: number;
    tree_nodes?: number;
    tree_available?: boolean;
  }) => void;
  'document:index_failed': (payload: {
    document_id: string;
    case_id?: string;
    filename?: string;
    code?: string;
    message?: string;
  }) => void;
  'desktop:session_request': (payload: {
    request_id: string;
    organization_id?: string;
    windows?: SessionWindowWire[];
    count?: number;
    expires_at?: string;
    defaults?: { max_rounds?: number; duration_ms?: number; vision_frames?: number };
  }) => void;
  'desktop:session_resolved': (payload: {
    request_id: string;
    status?: string;
    session_id?: string;
    message?: string;
  }) => void;
  'desktop:session_status': (payload: {
    uid: string;
    session_id: string;
    lifecycle: string;
    reason?: string;
    rounds_used: number;
    max_rounds: number;
    deadline_at: string | null;
    last_action?: DesktopLastAction | null;
    fullscreen?: boolean;
    vision_frames?: number;
    frames_used?: number;
  }) => void;
}

export type ServerEventName = keyof ServerToClientEvents;
export type ServerEventPayload<E extends ServerEventName> = Parameters<ServerToClientEvents[E]>[0];
