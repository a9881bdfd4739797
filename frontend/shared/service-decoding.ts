// What the service sends, checked before the pages use it. Every JSON answer of the service surface and every chat
// socket event has a schema here whose output is held to the surface's own types by the type checker, so a page
// only ever sees values of the types it was written for:
// - members the description does not name are left out;
// - a member the description lets be empty (null or absent) that arrives unusable is read as empty, and a member
//   with a default of its own (a list of citations, a time the page can stand in for) takes that default;
// - nothing the service may legitimately send is refused: a record that may be none reads null and absent alike, an
//   id whose type is left open may be a number (held as text; a whole one the page holds exactly), a state the page
//   does not know keeps its record, and a member or body the page never reads is not asked for;
// - an entry of a list that cannot be used is left out of the list, with a warning on the console (a message of a
//   conversation keeps its place, as null, so the page can say that one is missing there);
// - anything else unusable makes the whole answer a failure (UnusableAnswerError) or drops the whole event.
//
// valibot builds the schemas: each check is a function of its own, so the pages carry only the ones used here.
import * as v from 'valibot';
import { UnusableAnswerError } from './service-request';
import type {
  AgentDiagnostics,
  AgentSettings,
  ActivityEvent,
  AutosState,
  CaseDetail,
  CaseDocument,
  CaseMovement,
  CaseOpenAck,
  CaseParty,
  CaseRecord,
  CalendarEvent,
  Certificate,
  CertificateAuthentication,
  ChatAckError,
  ChatSendAck,
  Citation,
  ConfirmationSummaryWire,
  ConfirmResponseAck,
  Contact,
  ConversationDetail,
  ConversationMessage,
  ConversationSummary,
  Deadline,
  DeadlineAnalysis,
  DesktopLastAction,
  DesktopSessionWire,
  DesktopStep,
  DocumentStructure,
  Finding,
  Job,
  KnowledgeAnswer,
  Memory,
  MessageFile,
  OfficeAccount,
  OfficeDocument,
  OfficeProfile,
  OPERATIONS,
  OperationName,
  Organization,
  OutlineNode,
  PartyEntry,
  PersonalAccount,
  PictureCredential,
  ProcessMovement,
  ProcessParty,
  ProcessRecord,
  ProcessRole,
  ProcessSummary,
  Profile,
  Provenance,
  ResponseBodies,
  SearchHit,
  ServerEventName,
  ServerEventPayload,
  SessionWindowWire,
  SignatureRequest,
  UploadCredential,
} from './service-surface';

type Schema<T> = v.GenericSchema<unknown, T>;

// ---- Building blocks ----------------------------------------------------------------------------------------

const text = v.string();
const count = v.pipe(v.number(), v.integer(), v.minValue(0));
const number = v.number();
const flag = v.boolean();

/** An id as the service may send it: a text, or a number the page holds exactly. */
const anyId = v.union([text, v.pipe(number, v.safeInteger())]);

/**
 * An id the service may send as a text or as a number (the description leaves its type open); the pages hold every
 * id as text, so a number id compares, keys and travels back in a path like any other. A number id must be a whole
 * number within ±(2^53 − 1): past that, JSON numbers reach the page already rounded, and two records would share one
 * id (opening the one would show the other). Such an id makes its record unusable, as any other unusable member does.
 */
const serviceId: Schema<string> = v.pipe(anyId, v.transform(String));

/** The kinds of record whose ids go back to the service in the body of a message. */
export type IdKind = 'conversation' | 'confirmation' | 'case';

/**
 * The ids of each kind the service sent as numbers, by their text: they go back to it as the numbers they were, for
 * as long as the page may send them (an id once sent as a number stays one). Kept apart by kind, so a record numbered
 * 83 never turns a conversation the service named "83" into a number; and per id, since within one kind the service
 * may name a record "84" by text while it numbers the others, and also write a numbered record's id out as text (as
 * it ends an answer): only the id itself tells which. One short text per distinct id, far less than the record it
 * names costs the page; reading the same list again adds nothing.
 */
const numberIds: Record<IdKind, Set<string>> = { conversation: new Set(), confirmation: new Set(), case: new Set() };

/** An id of a record of `kind`, whose type is remembered for the messages that send it back. */
function idOf(kind: IdKind): Schema<string> {
  return v.pipe(
    anyId,
    v.transform((id) => {
      if (typeof id === 'string') return id;
      const key = String(id);
      numberIds[kind].add(key);
      return key;
    }),
  );
}

/**
 * An id of a record of `kind` as the service sent it, for a message body going back: a number where it came as one.
 * Only the text String gives a number is ever remembered, so "007" or "-0" never go as numbers, and the number
 * read back from the text is the one that came.
 */
export function wireId(kind: IdKind, id: string): string | number {
  return numberIds[kind].has(id) ? Number(id) : id;
}

/**
 * A moment the service names in its own terms (a time text, or a number of its clock): only ever told apart from
 * another, never used to reach a record, so a number of any size or with a fraction serves.
 */
const moment: Schema<string> = v.pipe(v.union([text, v.pipe(number, v.finite())]), v.transform(String));

/** A member that may be null: anything unusable reads as null. */
const orNull = <T>(schema: Schema<T>) => v.fallback(v.nullable(schema), null);
/** A member that may be absent: anything unusable reads as absent. */
const orAbsent = <T>(schema: Schema<T>) => v.fallback(v.optional(schema), undefined);
/**
 * A member the description calls "… or none": null and absent both read as none (null), while a value of another
 * type is unusable, since reading it as none would show a record the service holds as missing.
 */
const orNone = <T>(schema: Schema<T>): Schema<T | null> => v.nullish(schema, null);
/** A member that may be none: null and absent both read as absent, while a value of another type is unusable. */
const absentIfNone = <T>(schema: Schema<T>) => v.pipe(v.nullish(schema), v.transform((value) => value ?? undefined));
/** A text that may be none or empty: null and absent read as empty; a value of another type is still unusable. */
const textOrEmpty: Schema<string> = v.nullish(text, '');
/** A text the page can do without: null, absent or unusable reads as empty. */
const textElseEmpty = v.fallback(text, '');
/** A body the page never reads: whatever it holds, the operation's success is all that counts. */
const unread: Schema<Record<string, unknown>> = v.pipe(v.unknown(), v.transform(() => ({})));

/** Each entry of a list as `item` gives it, or null where it cannot be used (reported as `fate` `where`). */
function readEntries<T>(item: Schema<T>, where: string, fate: string): Schema<(T | null)[]> {
  return v.pipe(
    v.array(v.unknown()),
    v.transform((entries) =>
      entries.map((entry) => {
        const result = v.safeParse(item, entry);
        if (result.success) return result.output;
        console.warn(`an unusable entry was ${fate} ${where}: ${describeIssues(result.issues)}`);
        return null;
      }),
    ),
  );
}

/** A list whose unusable entries are left out (and reported); not a list at all is unusable. */
function listOf<T>(item: Schema<T>, where: string): Schema<T[]> {
  return v.pipe(
    readEntries(item, where, 'left out of'),
    v.transform((entries) => entries.filter((entry): entry is T => entry !== null)),
  );
}

/** A list the description lets be missing: unusable or absent reads as empty. */
const listOrEmpty = <T>(item: Schema<T>, where: string) => v.fallback(listOf(item, where), []);

/** valibot takes a list for an object; the service's objects never are one. */
const notAList = v.check((input: unknown) => !Array.isArray(input), 'a list where an object belongs');

/** A JSON object with these members. */
function object<const E extends v.ObjectEntries>(entries: E) {
  return v.pipe(v.unknown(), notAList, v.object(entries));
}

const headers: Schema<Record<string, string>> = v.pipe(v.unknown(), notAList, v.record(v.string(), v.string()));
const anyObject: Schema<Record<string, unknown>> = v.pipe(v.unknown(), notAList, v.record(v.string(), v.unknown()));

/** Where the value went wrong and what was expected there; never the value itself, which may be anyone's data. */
function describeIssues(issues: readonly v.BaseIssue<unknown>[]): string {
  return issues
    .slice(0, 3)
    .map((issue) => `${v.getDotPath(issue) ?? '(whole value)'}: expected ${issue.expected ?? issue.type}`)
    .join('; ');
}

// ---- Records ------------------------------------------------------------------------------------------------

/** Also the gate panel's, which reads this and the process lookup alone. */
export const organization: Schema<Organization> = object({
  id: orNull(serviceId),
  name: orNull(text),
  organizationId: orNull(serviceId),
  createdBy: orNull(text),
});

const processRole: Schema<ProcessRole> = object({ label: orNull(text), pole: orNull(text) });

const processParty: Schema<ProcessParty> = object({
  name: orNull(text),
  document: orNull(text),
  roles: orNull(listOf(processRole, 'the roles of a party')),
  lawyers: orNull(listOf(text, 'the lawyers of a party')),
});

const processMovement: Schema<ProcessMovement> = object({
  date: orNull(text),
  type: orNull(text),
  content: orNull(text),
  sourceName: orNull(text),
});

export const processRecord: Schema<ProcessRecord> = object({
  cnj: orNull(text),
  court: orNull(text),
  courtUnit: orNull(text),
  state: orNull(text),
  activePoleTitle: orNull(text),
  passivePoleTitle: orNull(text),
  lastMovementDate: orNull(text),
  movementCount: orNull(number),
  parties: orNull(listOf(processParty, 'the parties of a process')),
  movements: orNull(listOf(processMovement, 'the movements of a process')),
});

const searchHit: Schema<SearchHit> = object({ type: text, title: textElseEmpty, snippet: textElseEmpty });

/** Times the page stands in for with its own clock when they cannot be read. */
const serviceTime = textElseEmpty;

const conversationSummary: Schema<ConversationSummary> = object({
  id: idOf('conversation'),
  title: orNone(text),
  // Never read: the page's conversations are all the pilot case's.
  caseId: orAbsent(idOf('case')),
  createdAt: serviceTime,
  updatedAt: serviceTime,
});

const citation: Schema<Citation> = object({ label: text, sourceRef: orNone(text) });

const messageFile: Schema<MessageFile> = object({
  documentId: serviceId,
  filename: text,
  kind: text,
});

const conversationMessage: Schema<ConversationMessage> = object({
  id: serviceId,
  role: text,
  createdAt: serviceTime,
  content: text,
  citations: listOrEmpty(citation, 'the citations of a message'),
  requiresHumanReview: v.fallback(flag, false),
  attachments: listOrEmpty(messageFile, 'the attachments of a message'),
  artifacts: listOrEmpty(messageFile, 'the files of an answer'),
});

const conversationDetail: Schema<ConversationDetail> = object({
  caseId: orAbsent(idOf('case')),
  messages: readEntries(conversationMessage, 'the messages of a conversation', 'marked in'),
});

const activityEvent: Schema<ActivityEvent> = object({
  event: text,
  detail: orNull(object({ filename: orAbsent(text), cnj: orAbsent(text), oab: orAbsent(text) })),
  createdAt: text,
});

const memory: Schema<Memory> = object({
  id: serviceId,
  content: text,
  kind: text,
  metadata: orNull(object({ origin: orAbsent(text) })),
  createdAt: text,
});

const processSummaryEntries = {
  court: orNull(text),
  courtUnit: orNull(text),
  state: orNull(text),
  lastMovementDate: orNull(text),
  movementCount: orNull(number),
  partiesCount: count,
  movementsStored: count,
};

const processSummary: Schema<ProcessSummary> = object(processSummaryEntries);

const caseEntries = {
  id: text,
  title: orNull(text),
  cnj: orNull(text),
  archivedAt: orNull(text),
  createdAt: text,
};

const caseRecord: Schema<CaseRecord> = object({ ...caseEntries, process: orNone(processSummary) });

const caseParty: Schema<CaseParty> = object({
  id: text,
  name: text,
  document: orNull(text),
  personType: orNull(text),
  roles: listOrEmpty(object({ type: text, label: orNull(text), pole: orNull(text) }), 'the roles of a party'),
  lawyers: listOrEmpty(text, 'the lawyers of a party'),
});

const caseMovement: Schema<CaseMovement> = object({
  id: text,
  date: orNull(text),
  type: orNull(text),
  sourceName: orNull(text),
  content: orNull(text),
});

const caseDetail: Schema<CaseDetail> = object({
  ...caseEntries,
  process: orNone(
    object({
      ...processSummaryEntries,
      parties: listOrEmpty(caseParty, 'the parties of a case'),
      movements: listOrEmpty(caseMovement, 'the movements of a case'),
    }),
  ),
});

const partyEntry: Schema<PartyEntry> = object({
  name: text,
  cases: listOrEmpty(object({ cnj: orNull(text), title: orNull(text), pole: orNull(text) }), 'the cases of a party'),
});

const caseDocument: Schema<CaseDocument> = object({
  id: text,
  filename: text,
  contentType: textElseEmpty,
  sizeBytes: count,
  // A state the page does not know yet keeps its document, shown with a neutral label.
  indexStatus: text,
  failureCode: orNull(text),
  acquiredAt: orNull(text),
  createdAt: text,
});

const officeDocument: Schema<OfficeDocument> = object({
  id: serviceId,
  filename: text,
  sizeBytes: count,
  acquiredAt: text,
  indexStatus: text,
  indexedAt: orNull(text),
  failureCode: orNull(text),
});

const uploadCredential: Schema<UploadCredential> = object({ documentId: serviceId, uploadUrl: text, headers });

const outlineNode: Schema<OutlineNode> = object({
  path: text,
  label: text,
  children: listOrEmpty(
    v.lazy(() => outlineNode),
    'a document outline',
  ),
});

const documentStructure: Schema<DocumentStructure> = object({
  chunks: count,
  pages: orNull(object({ from: number, to: number })),
  outline: listOrEmpty(outlineNode, 'a document outline'),
});

const signatureRequest: Schema<SignatureRequest> = object({
  id: text,
  filename: text,
  caseName: orNull(text),
  status: text,
  statusDetail: orNull(text),
  recipients: listOrEmpty(object({ name: text, email: text, status: text }), 'the recipients of a request'),
  createdAt: text,
  completedAt: orNull(text),
});

const contact: Schema<Contact> = object({ name: text, email: text });

const deadline: Schema<Deadline> = object({
  id: text,
  caseId: text,
  cnj: text,
  caseTitle: orNull(text),
  description: text,
  days: orNull(number),
  businessDays: flag,
  dueDate: orNull(text),
  daysRemaining: orNull(number),
  movementDate: orNull(text),
  state: text,
  createdAt: text,
});

const deadlineAnalysis: Schema<DeadlineAnalysis> = object({
  running: flag,
  analyzed: count,
  total: count,
  failed: count,
  detected: count,
  finishedAt: orNull(text),
});

const knowledgeAnswer: Schema<KnowledgeAnswer> = object({
  answer: orNull(text),
  sources: orNull(listOf(object({ uri: text, title: orNull(text) }), 'the sources of an answer')),
  error: orNull(text),
});

const finding: Schema<Finding> = object({
  id: serviceId,
  statement: text,
  status: text,
  verificationStatus: text,
  confidence: orNull(number),
  ontologyVersion: text,
  // Read only by the inspector, so a finding without one still waits in the queue.
  graphId: orNull(text),
});

const provenance: Schema<Provenance> = object({
  canonical: orNone(
    object({
      evidence: listOrEmpty(
        object({
          documentId: orAbsent(serviceId),
          sourceId: orAbsent(serviceId),
          pageFrom: orNull(number),
          sectionPath: orNull(text),
          passage: orNull(text),
        }),
        'the evidence of an item',
      ),
    }),
  ),
  graph: orNone(v.unknown()),
});

const agentSettings: Schema<AgentSettings> = object({
  qa_model: orNull(text),
  top_k: count,
  jurisdiction: text,
  timeout_ms: count,
  updated_by: orNull(text),
  updated_at: orNull(text),
});

const agentDiagnostics: Schema<AgentDiagnostics> = object({
  models: listOrEmpty(text, 'the models'),
  legalMcp: object({ configured: flag, reachable: flag, urlHost: textElseEmpty }),
  escavador: object({ configured: flag }),
});

const profile: Schema<Profile> = object({
  fullName: orNull(text),
  professionalName: orNull(text),
  contactEmail: orNull(text),
  avatarUrl: orNull(text),
  oabNumber: orNull(text),
  oabState: orNull(text),
  completedAt: orNull(text),
  dismissedAt: orNull(text),
});

const pictureCredential: Schema<PictureCredential> = object({ uploadUrl: text, method: text, headers });

const officeProfile: Schema<OfficeProfile> = object({
  razaoSocial: orNull(text),
  cnpj: orNull(text),
  website: orNull(text),
  contactEmails: listOrEmpty(text, "the office's addresses"),
  phone: orNull(text),
  endereco: orNull(text),
  cep: orNull(text),
  instagram: orNull(text),
  linkedin: orNull(text),
  descricao: orNull(text),
  unidade: orNull(text),
  logoUrl: orNull(text),
});

/** An office without a profile yet has one whose every field is empty. */
const officeProfileOrEmpty: Schema<OfficeProfile> = v.pipe(
  orNone(officeProfile),
  v.transform((stored) => stored ?? v.parse(officeProfile, {})),
);

const job: Schema<Job> = object({
  id: text,
  prompt: text,
  schedule: text,
  enabled: flag,
  pauseReason: orNull(text),
  nextRunAt: orNull(text),
  lastRunAt: orNull(text),
  lastStatus: orNull(text),
  lastError: orNull(text),
});

const officeAccount: Schema<OfficeAccount> = object({
  connected: flag,
  // No address while nothing is connected.
  email: textElseEmpty,
  provider: orNull(text),
  connected_at: orNull(text),
  agent_can_read: flag,
  agent_can_send: flag,
  oauth: object({ google: v.fallback(flag, false), microsoft: v.fallback(flag, false) }),
});

const personalAccount: Schema<PersonalAccount> = object({
  email: text,
  provider: orNull(text),
  agent_can_read: flag,
  agent_can_send: flag,
  connected_at: orNull(text),
});

const calendarEvent: Schema<CalendarEvent> = object({
  id: serviceId,
  title: textElseEmpty,
  start: text,
  end: text,
  all_day: flag,
  location: orNull(text),
  attendees: listOrEmpty(v.unknown(), 'the attendees of an event'),
  description_preview: orNull(text),
  web_link: orNull(text),
});

const certificateEntries = { nome: orNull(text), cpf: orNull(text), expira_em: orNull(text) };
const certificate: Schema<Certificate> = object({ id: serviceId, ...certificateEntries });

const certificateAuthentication: Schema<CertificateAuthentication> = object({
  id: serviceId,
  tribunal: orNull(text),
  sistema: orNull(text),
  criado_em: orNull(text),
  atualizado_em: orNull(text),
});

const autosState: Schema<AutosState> = object({ status: text, mensagem: orNull(text) });

const desktopLastAction: Schema<DesktopLastAction> = object({
  tool: text,
  kind: text,
  state: text,
  digest: textElseEmpty,
  // Only ever told apart from the previous action's.
  at: moment,
});

const desktopSession: Schema<DesktopSessionWire> = object({
  session_id: serviceId,
  lifecycle: text,
  rounds_used: count,
  max_rounds: count,
  deadline_at: orNull(text),
  last_action: orNull(desktopLastAction),
  fullscreen: orAbsent(flag),
  vision_frames: orAbsent(count),
  frames_used: orAbsent(count),
});

// A history row shows neither its session, its time nor its agent: a step without them is still listed.
const desktopStep: Schema<DesktopStep> = object({
  session_id: v.fallback(serviceId, ''),
  created_at: serviceTime,
  tool: text,
  tool_class: orNull(text),
  state: text,
  decision: orNull(text),
  agent: textElseEmpty,
  parameters: v.fallback(anyObject, {}),
});

// ---- Answers ------------------------------------------------------------------------------------------------

type Operations = typeof OPERATIONS;

/** Operations whose answer is JSON the page reads: not the transfers of file bytes, not those whose body is dropped. */
export type DecodedOperation = {
  [K in OperationName]: Operations[K] extends { raw: string } | { result: null } ? never : K;
}[OperationName];

const emailView = object({ email: officeAccount, personal: orNone(personalAccount) });
const calendarView = object({ calendar: officeAccount, personal: orNone(personalAccount) });
const oauthUrl = object({ url: text });
const downloadUrl = object({ downloadUrl: text });

export const ANSWERS = {
  readCurrentOrganization: organization,
  updateCurrentOrganization: organization,
  lookupProcess: processRecord,
  searchContext: object({ results: listOf(searchHit, 'the search results') }),
  listConversations: listOf(conversationSummary, 'the conversations'),
  getConversation: conversationDetail,
  listActivity: object({ events: listOf(activityEvent, 'the activity') }),
  listMemories: object({ memories: listOf(memory, 'the memories') }),

  listCases: object({ cases: listOf(caseRecord, 'the cases') }),
  importCasesFromOab: object({ result: object({ imported: count, updated: count, truncated: flag }) }),
  importCaseByCnj: object({ result: object({ imported: flag, cnj: text }) }),
  archiveCase: object({ case: caseRecord }),
  restoreCase: object({ case: caseRecord }),
  getCaseDetail: object({ case: caseDetail }),
  listCaseParties: object({ parties: listOf(partyEntry, 'the parties'), casesRead: count }),

  requestUploadCredential: uploadCredential,
  confirmDocument: object({ document: caseDocument }),
  listDocuments: object({ documents: listOf(caseDocument, 'the documents of the case') }),
  requestDownloadCredential: downloadUrl,
  getDocumentStructure: documentStructure,
  reindexDocument: object({ document: caseDocument }),

  requestOfficeUploadCredential: uploadCredential,
  confirmOfficeDocument: object({ document: officeDocument }),
  listOfficeDocuments: object({ documents: listOf(officeDocument, 'the office documents') }),
  reindexOfficeDocument: object({ document: officeDocument }),
  requestOfficeDownloadCredential: downloadUrl,
  requestDocumentSignature: unread,
  listSignatureRequests: object({ requests: listOf(signatureRequest, 'the signature requests') }),
  listSignatureContacts: object({ contacts: listOf(contact, 'the contacts') }),

  listDeadlines: object({ deadlines: listOf(deadline, 'the deadlines') }),
  analyzeDeadlines: deadlineAnalysis,
  analyzeDeadlinesStatus: deadlineAnalysis,
  editDeadline: object({ deadline }),
  discardDeadline: object({ deadline }),
  knowledgeOverview: object({ workspace: object({ configured: flag }), pendingReview: count }),
  knowledgeAsk: knowledgeAnswer,
  knowledgeFindings: object({ items: listOf(finding, 'the findings'), total: count }),
  approveKnowledgeFinding: unread,
  rejectKnowledgeFinding: unread,
  knowledgeProvenance: provenance,
  publishKnowledge: object({ id: serviceId, itemCount: count }),

  getSettings: object({ settings: agentSettings }),
  putSettings: object({ settings: agentSettings }),
  getAgentDiagnostics: agentDiagnostics,
  // No profile yet: null, or no member at all, as in the empty body of a 204.
  readProfile: object({ profile: orNone(profile) }),
  writeProfile: object({ profile }),
  requestAvatarCredential: pictureCredential,
  confirmAvatar: object({ profile }),
  readOfficeProfile: object({ profile: officeProfileOrEmpty }),
  writeOfficeProfile: object({ profile: officeProfile }),
  requestOfficeLogoCredential: pictureCredential,
  confirmOfficeLogo: object({ profile: officeProfile }),
  listJobs: object({ jobs: listOf(job, 'the scheduled actions') }),
  createJob: object({ job }),
  pauseJob: object({ job }),
  resumeJob: object({ job }),

  getEmailAccount: emailView,
  getEmailAccountView: emailView,
  connectEmailAccount: object({ email: officeAccount }),
  updateEmailPermissions: object({ email: officeAccount }),
  getEmailOAuthAuthorizeUrl: oauthUrl,
  getPersonalEmailOAuthAuthorizeUrl: oauthUrl,
  getCalendarAccount: calendarView,
  getCalendarAccountView: calendarView,
  updateCalendarPermissions: object({ calendar: officeAccount }),
  getCalendarOAuthAuthorizeUrl: oauthUrl,
  getPersonalCalendarOAuthAuthorizeUrl: oauthUrl,
  listCalendarEvents: object({
    calendar_events: object({ events: listOf(calendarEvent, 'the calendar events'), truncated: v.fallback(flag, false) }),
  }),

  uploadCertificate: object({ nome: v.fallback(v.nullish(text), null) }),
  listCertificates: object({ items: listOf(certificate, 'the certificates') }),
  getCertificate: object({
    ...certificateEntries,
    autenticacoes: listOrEmpty(certificateAuthentication, 'the authentications of a certificate'),
  }),
  upsertAuthentications: unread,
  listTribunais: object({ items: listOf(object({ sigla: text, nome: orNull(text) }), 'the courts') }),
  listSistemas: object({ items: listOf(object({ sistema_nome: text }), 'the court systems') }),
  requestAutos: autosState,
  getAutosStatus: autosState,
  listAutosDocuments: object({ items: listOf(object({ id: serviceId, nome: orNull(text) }), 'the court records') }),

  generateMeetingMinutes: object({ minutesMarkdown: text }),
  exportMeetingMinutes: object({ base64: text, mime: text }),
  // Any reply but "approved" refuses the request: one without a status is a refusal, not a failure.
  respondDesktopSession: object({ status: orAbsent(text) }),
  respondDesktopSessionControl: object({ lifecycle: orNull(text), kind: orAbsent(text), desktop_delivery: orNull(text) }),
  getDesktopSessionView: object({
    uid: serviceId,
    // No session, null or absent; one that is there must be usable, or the view would lose a running session.
    session: v.nullish(desktopSession, null),
    history: listOrEmpty(desktopStep, 'the session history'),
  }),
  getDesktopSessionReport: object({ steps: listOf(desktopStep, 'the session report') }),
} satisfies { [K in DecodedOperation]: Schema<ResponseBodies[K]> };

/** `body` as `schema` gives it, or UnusableAnswerError naming `what`. */
export function decodeWith<T>(what: string, schema: Schema<T>, body: unknown): T {
  const result = v.safeParse(schema, body);
  if (!result.success) throw new UnusableAnswerError(`${what} cannot be used: ${describeIssues(result.issues)}`);
  return result.output;
}

/** The answer to operation `name` as the description gives it, or UnusableAnswerError. */
export function decodeAnswer<K extends DecodedOperation>(name: K, body: unknown): ResponseBodies[K] {
  return decodeWith(`the answer to ${name}`, ANSWERS[name] as Schema<ResponseBodies[K]>, body);
}

// ---- Chat socket ----------------------------------------------------------------------------------------------

const conversationId = { conversation_id: idOf('conversation') };

const confirmationSummary: Schema<ConfirmationSummaryWire> = object({
  to: orAbsent(listOf(text, 'a confirmation')),
  cc: orAbsent(listOf(text, 'a confirmation')),
  subject: orAbsent(text),
  body_preview: orAbsent(text),
  title: orAbsent(text),
  start: orAbsent(text),
  end: orAbsent(text),
  attendees: orAbsent(listOf(text, 'a confirmation')),
  location: orAbsent(text),
  description_preview: orAbsent(text),
  filename: orAbsent(text),
  format: orAbsent(text),
  size_bytes: orAbsent(count),
  content_preview: orAbsent(text),
});

const sessionWindow: Schema<SessionWindowWire> = object({
  // The window's handle, signed, sent back as it came when the window is granted.
  window_id: v.pipe(number, v.safeInteger()),
  app: textElseEmpty,
  title: orNull(text),
  available: flag,
});

/** What every document event names; the page follows the document alone. */
const documentEvent = { document_id: serviceId, case_id: orAbsent(idOf('case')), filename: orAbsent(text) };

export const EVENTS = {
  'chat:token': object({ ...conversationId, delta: text, seq: count }),
  'chat:tool': object({ ...conversationId, tool: text, args: v.optional(v.unknown()), status: text }),
  'chat:citation': object({ ...conversationId, citations: listOf(citation, 'the citations of an answer') }),
  'chat:confirm_request': object({
    ...conversationId,
    confirmation_id: idOf('confirmation'),
    tool: text,
    summary: orAbsent(confirmationSummary),
  }),
  'chat:review_flag': object(conversationId),
  'chat:done': object({ ...conversationId, reason: orAbsent(text) }),
  // An error without a message still ends its answer: the page words the end itself. One naming no conversation
  // (none or absent) is the failure of a question not yet answered; one naming its conversation by an id that cannot
  // be used is not, and is dropped as any event naming such an id is.
  'chat:error': object({ conversation_id: absentIfNone(idOf('conversation')), code: orAbsent(text), message: textOrEmpty }),
  'chat:resume_missed': object(conversationId),
  'document:registered': object(documentEvent),
  'document:indexed': object({
    ...documentEvent,
    chunks: orAbsent(count),
    tree_nodes: orAbsent(count),
    tree_available: orAbsent(flag),
  }),
  'document:index_failed': object({ ...documentEvent, code: orAbsent(text), message: orAbsent(text) }),
  'desktop:session_request': object({
    request_id: serviceId,
    organization_id: orAbsent(serviceId),
    windows: orAbsent(listOf(sessionWindow, 'the windows of a session request')),
    count: orAbsent(count),
    expires_at: orAbsent(text),
    defaults: orAbsent(
      object({ max_rounds: orAbsent(count), duration_ms: orAbsent(count), vision_frames: orAbsent(count) }),
    ),
  }),
  'desktop:session_resolved': object({
    request_id: serviceId,
    // Anything but "approved" or "expired" refuses the request, no status included.
    status: orAbsent(text),
    session_id: orAbsent(serviceId),
    message: orAbsent(text),
  }),
  'desktop:session_status': object({
    uid: serviceId,
    session_id: serviceId,
    lifecycle: text,
    reason: orAbsent(text),
    rounds_used: count,
    max_rounds: count,
    deadline_at: orNull(text),
    last_action: v.fallback(v.nullish(desktopLastAction), null),
    fullscreen: orAbsent(flag),
    vision_frames: orAbsent(count),
    frames_used: orAbsent(count),
  }),
} satisfies { [E in ServerEventName]: Schema<ServerEventPayload<E>> };

/** The event's payload as the description gives it, or null (with a warning on the console) when it is unusable. */
export function decodeEvent<E extends ServerEventName>(event: E, payload: unknown): ServerEventPayload<E> | null {
  const result = v.safeParse(EVENTS[event] as Schema<ServerEventPayload<E>>, payload);
  if (result.success) return result.output;
  console.warn(`an unusable ${event} event was dropped: ${describeIssues(result.issues)}`);
  return null;
}

/** A refusal's message may be none (read as empty): the page then words the refusal itself. */
const refusal: Schema<ChatAckError> = object({ error: object({ message: textOrEmpty, code: orAbsent(text) }) });

/** What each acknowledged emit's agreement carries; a refusal has an `error` member instead. */
export const ACKS = {
  'case:open': object({}),
  'chat:send': object({ conversation_id: orAbsent(idOf('conversation')), title: orAbsent(text) }),
  'chat:confirm_response': object({}),
} satisfies { [E in keyof AckOf]: Schema<Exclude<AckOf[E], ChatAckError>> };

interface AckOf {
  'case:open': CaseOpenAck;
  'chat:send': ChatSendAck;
  'chat:confirm_response': ConfirmResponseAck;
}

/**
 * The acknowledgement of an emit: none at all is an agreement with nothing to say; an `error` member makes it a
 * refusal, whose message must be readable; anything else unusable is UnusableAnswerError, since the service's
 * answer is then unknown.
 */
export function decodeAck<E extends keyof AckOf>(event: E, ack: unknown): AckOf[E] {
  const refused = typeof ack === 'object' && ack !== null && (ack as { error?: unknown }).error != null;
  return decodeWith(`the acknowledgement of ${event}`, (refused ? refusal : ACKS[event]) as Schema<AckOf[E]>, ack ?? {});
}
