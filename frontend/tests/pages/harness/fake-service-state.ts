// What the fake service knows and how each operation of the service surface answers from it. The handlers are
// typed by the surface the page client is typed by, so both sides move together. A handler returns the body of a
// 200 answer or throws a FakeError; scenarios replace any of them (FakeService.answer) when they need another reply.
import { pictureCredential } from './fake-office';
import type {
  ActivityEvent,
  AgentSettings,
  CalendarEvent,
  CaseDetail,
  CaseDocument,
  CaseRecord,
  Certificate,
  CertificateAuthentication,
  ConversationDetail,
  ConversationSummary,
  Deadline,
  DeadlineAnalysis,
  DesktopStep,
  Finding,
  Job,
  Memory,
  OfficeAccount,
  OfficeDocument,
  OfficeProfile,
  OperationName,
  Organization,
  PathParams,
  PersonalAccount,
  ProcessRecord,
  Profile,
  RequestBodies,
  ResponseBodies,
  SignatureRequest,
} from '../../../shared/service-surface';

export const PILOT_CASE = '00000000-0000-4000-8000-000000000003';

/** An error answer: {code, message} with an HTTP status. */
export class FakeError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

export interface OperationRequest<K extends OperationName> {
  params: PathParams<K>;
  query: URLSearchParams;
  /** The parsed JSON body (undefined when none was sent). */
  body: K extends keyof RequestBodies ? RequestBodies[K] | undefined : undefined;
  /** The multipart form of the certificate upload. */
  form: FormData | null;
  /** Who asked: the fake auth's uid, or the development user. */
  uid: string;
}

export type OperationHandler<K extends OperationName> = (
  request: OperationRequest<K>,
) => ResponseBodies[K] | Promise<ResponseBodies[K]>;

export type OperationHandlers = { [K in OperationName]: OperationHandler<K> };

interface StoredObject {
  bytes: Uint8Array;
  contentType: string;
}

const iso = (ms: number) => new Date(ms).toISOString();
const notFound = (what: string) => new FakeError(404, 'not_found', `${what} não encontrado.`);

function emptyAccount(): OfficeAccount {
  return {
    connected: false,
    email: '',
    provider: null,
    connected_at: null,
    agent_can_read: false,
    agent_can_send: false,
    oauth: { google: true, microsoft: true },
  };
}

export function emptyProfile(): Profile {
  return {
    fullName: null,
    professionalName: null,
    contactEmail: null,
    avatarUrl: null,
    oabNumber: null,
    oabState: null,
    completedAt: null,
    dismissedAt: null,
  };
}

/** The fake's data. Everything is plain and public so a scenario can seed or inspect it. */
export class FakeServiceState {
  /** The address the page reaches the fake at: signed storage URLs are built on it. */
  publicOrigin = 'http://127.0.0.1';
  organization: Organization = { id: 'row-1', name: 'Escritório Teste', organizationId: 'org-1', createdBy: null };
  /** Processes the court-records source knows, by their 20 digits. */
  processes = new Map<string, ProcessRecord>();
  conversations = new Map<string, ConversationSummary & ConversationDetail>();
  activity: ActivityEvent[] = [
    { event: 'cases_imported', detail: { oab: '123456/SP' }, createdAt: '2025-03-10T12:00:00Z' },
  ];
  memories: Memory[] = [
    {
      id: 'mem-1',
      content: 'O cliente prefere acordos.',
      kind: 'fact',
      metadata: { origin: 'chat' },
      createdAt: '2025-03-10T12:00:00Z',
    },
  ];
  memoryCases = new Map<string, string>([['mem-1', PILOT_CASE]]);
  cases: CaseDetail[] = [
    {
      id: 'case-1',
      title: 'Silva vs. Banco Exemplo',
      cnj: '00012345620248260100',
      archivedAt: null,
      createdAt: '2025-01-05T10:00:00Z',
      process: {
        court: 'TJSP',
        courtUnit: '1ª Vara Cível',
        state: 'SP',
        lastMovementDate: '2025-03-01',
        movementCount: 1,
        partiesCount: 1,
        movementsStored: 1,
        parties: [
          {
            id: 'party-1',
            name: 'Maria Silva',
            document: null,
            personType: 'FISICA',
            roles: [{ type: 'AUTOR', label: 'Autora', pole: 'ATIVO' }],
            lawyers: ['Ana Advogada'],
          },
        ],
        movements: [{ id: 'mov-1', date: '2025-03-01', type: 'Despacho', sourceName: 'TJSP', content: 'Cite-se.' }],
      },
    },
  ];
  documents: CaseDocument[] = [];
  officeDocuments: OfficeDocument[] = [];
  /** Bytes put through the storage addresses, by document id. */
  storage = new Map<string, StoredObject>();
  /** Upload credentials handed out: document id → the headers the PUT must carry exactly. */
  credentials = new Map<string, { headers: Record<string, string>; scope: 'case' | 'office'; filename: string }>();
  signatureRequests: SignatureRequest[] = [];
  contacts = [{ name: 'Carlos Cliente', email: 'carlos@cliente.example' }];
  deadlines: Deadline[] = [
    {
      id: 'dl-1',
      caseId: 'case-1',
      cnj: '00012345620248260100',
      caseTitle: 'Silva vs. Banco Exemplo',
      description: 'Prazo de 15 dias para contestação.',
      days: 15,
      businessDays: true,
      dueDate: '2025-03-25',
      daysRemaining: 5,
      movementDate: '2025-03-04',
      state: 'ativo',
      createdAt: '2025-03-04T09:00:00Z',
    },
  ];
  analysis: DeadlineAnalysis = { running: false, analyzed: 0, total: 0, failed: 0, detected: 0, finishedAt: null };
  findings: (Finding & { caseId: string | null })[] = [
    {
      id: 'f-1',
      caseId: PILOT_CASE,
      statement: 'O contrato prevê multa de 10%.',
      status: 'pending_review',
      verificationStatus: 'unverified',
      confidence: 0.8,
      ontologyVersion: 'v1',
      graphId: 'g-1',
    },
  ];
  settings: AgentSettings = {
    qa_model: null,
    top_k: 8,
    jurisdiction: '',
    timeout_ms: 60000,
    updated_by: null,
    updated_at: null,
  };
  /** Profiles by uid; absent means the user has none yet. */
  profiles = new Map<string, Profile>();
  /** Every profile write as sent, for checks of what the page wrote. */
  profileWrites: RequestBodies['writeProfile'][] = [];
  officeProfile: OfficeProfile = {
    razaoSocial: null,
    cnpj: null,
    website: null,
    contactEmails: [],
    phone: null,
    endereco: null,
    cep: null,
    instagram: null,
    linkedin: null,
    descricao: null,
    unidade: null,
    logoUrl: null,
  };
  jobs: Job[] = [];
  email: OfficeAccount = emptyAccount();
  calendar: OfficeAccount = emptyAccount();
  personalEmail: PersonalAccount | null = null;
  personalCalendar: PersonalAccount | null = null;
  calendarEvents: CalendarEvent[] = [
    {
      id: 'ev-1',
      title: 'Audiência',
      start: '2025-03-20T14:00:00Z',
      end: '2025-03-20T15:00:00Z',
      all_day: false,
      location: 'Fórum',
      attendees: [],
      description_preview: null,
      web_link: null,
    },
  ];
  certificates: (Certificate & { autenticacoes: CertificateAuthentication[] })[] = [];
  autos = new Map<string, { status: string; documents: { id: string; nome: string; bytes: Uint8Array }[] }>();
  desktopHistory: DesktopStep[] = [];
  #counter = 0;

  /** A fresh id, apart from the seeded ones ("case-1", "cert-1", …), so a record made in a scenario never shares one. */
  nextId(prefix: string): string {
    this.#counter += 1;
    return `${prefix}-new-${this.#counter}`;
  }

  conversationSummaries(): ConversationSummary[] {
    return [...this.conversations.values()]
      .map(({ id, title, caseId, createdAt, updatedAt }) => ({ id, title, caseId, createdAt, updatedAt }))
      .sort((a, b) => b.updatedAt.localeCompare(a.updatedAt));
  }

  /** A new conversation as the chat socket opens it for a first question. */
  startConversation(caseId: string, question: string): ConversationSummary {
    const id = this.nextId('conv');
    const now = iso(Date.now());
    const title = question.trim().slice(0, 40);
    this.conversations.set(id, { id, title, caseId, createdAt: now, updatedAt: now, messages: [] });
    this.addMessage(id, 'USER', question);
    return { id, title, caseId, createdAt: now, updatedAt: now };
  }

  addMessage(conversationId: string, role: 'USER' | 'AI', content: string): void {
    const conversation = this.conversations.get(conversationId);
    if (!conversation) return;
    conversation.messages.push({
      id: this.nextId('m'),
      role,
      createdAt: iso(Date.now()),
      content,
      citations: [],
      requiresHumanReview: false,
      attachments: [],
      artifacts: [],
    });
    conversation.updatedAt = iso(Date.now());
  }

  #caseOf(id: string): CaseDetail {
    const found = this.cases.find((c) => c.id === id);
    if (!found) throw notFound('Caso');
    return found;
  }

  #summary(record: CaseDetail): CaseRecord {
    const process = record.process
      ? (({ parties: _parties, movements: _movements, ...summary }) => summary)(record.process)
      : null;
    return { ...record, process };
  }

  #document(id: string): CaseDocument {
    const found = this.documents.find((d) => d.id === id);
    if (!found) throw notFound('Documento');
    return found;
  }

  #officeDocument(id: string): OfficeDocument {
    const found = this.officeDocuments.find((d) => d.id === id);
    if (!found) throw notFound('Documento');
    return found;
  }

  #credential(scope: 'case' | 'office', body: RequestBodies['requestUploadCredential'] | undefined) {
    if (!body || !/\.(pdf|docx|txt|png|jpe?g|md|markdown)$/i.test(body.filename)) {
      throw new FakeError(400, 'unsupported_file', 'Arquivo não aceito.');
    }
    const documentId = this.nextId('doc');
    const headers = { 'Content-Type': body.content_type ?? 'application/octet-stream', 'x-goog-meta-owner': 'fake' };
    this.credentials.set(documentId, { headers, scope, filename: body.filename });
    return { documentId, uploadUrl: `${this.publicOrigin}/storage/upload/${documentId}`, headers };
  }

  #confirmed(documentId: string): { filename: string; contentType: string; sizeBytes: number } {
    const object = this.storage.get(documentId);
    const credential = this.credentials.get(documentId);
    if (!object || !credential) throw new FakeError(404, 'object_not_found', 'O objeto não foi enviado.');
    return { filename: credential.filename, contentType: object.contentType, sizeBytes: object.bytes.byteLength };
  }

  #job(id: string): Job {
    const found = this.jobs.find((j) => j.id === id);
    if (!found) throw notFound('Ação');
    return found;
  }

  #certificate(id: string) {
    const found = this.certificates.find((c) => c.id === id);
    if (!found) throw new FakeError(404, 'certificate_not_found', 'Certificado não encontrado.');
    return found;
  }

  #autos(cnj: string) {
    if (!/^\d{20}$/.test(cnj.replace(/\D/g, ''))) throw new FakeError(422, 'invalid_cnj', 'CNJ inválido.');
    let entry = this.autos.get(cnj);
    if (!entry) {
      entry = { status: 'PENDENTE', documents: [] };
      this.autos.set(cnj, entry);
    }
    return entry;
  }

  #profile(uid: string): Profile {
    let profile = this.profiles.get(uid);
    if (!profile) {
      profile = emptyProfile();
      this.profiles.set(uid, profile);
    }
    return profile;
  }

  #emailView(): ResponseBodies['getEmailAccountView'] {
    return { email: this.email, personal: this.personalEmail };
  }

  #calendarView(): ResponseBodies['getCalendarAccountView'] {
    return { calendar: this.calendar, personal: this.personalCalendar };
  }

  #desktopView(uid: string): ResponseBodies['getDesktopSessionView'] {
    return { uid, session: null, history: this.desktopHistory };
  }

  readonly handlers: OperationHandlers = {
    readCurrentOrganization: ({ uid }) => ({ ...this.organization, createdBy: this.organization.createdBy ?? uid }),
    updateCurrentOrganization: ({ body, uid }) => {
      if (!body?.name?.trim()) throw new FakeError(400, 'invalid_name', 'Nome vazio.');
      this.organization = { ...this.organization, name: body.name };
      return { ...this.organization, createdBy: this.organization.createdBy ?? uid };
    },
    lookupProcess: ({ body }) => {
      const digits = (body?.cnj ?? '').replace(/\D/g, '');
      if (digits.length !== 20) throw new FakeError(422, 'invalid_cnj', 'CNJ inválido.');
      const found = this.processes.get(digits);
      if (!found) throw new FakeError(404, 'process_not_found', 'Processo não encontrado.');
      return found;
    },
    searchContext: ({ query }) => {
      const q = (query.get('q') ?? '').toLowerCase();
      const cases = this.cases
        .filter((c) => (c.title ?? '').toLowerCase().includes(q))
        .map((c) => ({ type: 'case', title: c.title ?? '', snippet: c.cnj ?? '' }));
      const memories =
        query.get('mode') === 'office'
          ? []
          : this.memories
              .filter((m) => m.content.toLowerCase().includes(q))
              .map((m) => ({ type: 'memory', title: m.kind, snippet: m.content }));
      return { results: [...cases, ...memories] };
    },
    listConversations: () => this.conversationSummaries(),
    getConversation: ({ params }) => {
      const conversation = this.conversations.get(params.conversationId);
      if (!conversation) throw notFound('Conversa');
      return { caseId: conversation.caseId, messages: conversation.messages };
    },
    listActivity: () => ({ events: this.activity }),
    listMemories: ({ query }) => {
      const caseId = query.get('caseId');
      return { memories: caseId === null ? this.memories : this.memories.filter((m) => this.memoryCases.get(m.id) === caseId) };
    },

    listCases: () => ({ cases: this.cases.map((c) => this.#summary(c)) }),
    importCasesFromOab: ({ body, uid }) => {
      const profile = this.profiles.get(uid);
      const oab = body?.oab ?? (profile?.oabNumber && profile.oabState ? `${profile.oabNumber}/${profile.oabState}` : '');
      if (!oab) throw new FakeError(422, 'invalid_subject_query', 'Nenhuma OAB informada.');
      const id = this.nextId('case');
      this.cases.push({ id, title: `Caso importado ${oab}`, cnj: null, archivedAt: null, createdAt: iso(Date.now()), process: null });
      return { result: { imported: 1, updated: 0, truncated: false } };
    },
    importCaseByCnj: ({ body }) => {
      const cnj = (body?.cnj ?? '').replace(/\D/g, '');
      if (cnj.length !== 20) throw new FakeError(422, 'invalid_cnj', 'CNJ inválido.');
      const known = this.cases.some((c) => c.cnj === cnj);
      if (!known) {
        this.cases.push({ id: this.nextId('case'), title: null, cnj, archivedAt: null, createdAt: iso(Date.now()), process: null });
      }
      return { result: { imported: !known, cnj } };
    },
    archiveCase: ({ params }) => {
      const record = this.#caseOf(params.caseId);
      record.archivedAt = iso(Date.now());
      return { case: this.#summary(record) };
    },
    restoreCase: ({ params }) => {
      const record = this.#caseOf(params.caseId);
      record.archivedAt = null;
      return { case: this.#summary(record) };
    },
    getCaseDetail: ({ params }) => ({ case: this.#caseOf(params.caseId) }),
    listCaseParties: () => {
      const parties = new Map<string, ResponseBodies['listCaseParties']['parties'][number]>();
      for (const record of this.cases) {
        for (const party of record.process?.parties ?? []) {
          const entry = parties.get(party.name) ?? { name: party.name, cases: [] };
          entry.cases.push({ cnj: record.cnj, title: record.title, pole: party.roles[0]?.pole ?? null });
          parties.set(party.name, entry);
        }
      }
      return { parties: [...parties.values()], casesRead: this.cases.length };
    },

    requestUploadCredential: ({ params, body }) => {
      if (params.caseId !== PILOT_CASE) throw new FakeError(403, 'not_found_in_scope', 'Caso fora do escopo.');
      return this.#credential('case', body);
    },
    confirmDocument: ({ params }) => {
      const stored = this.#confirmed(params.documentId);
      const document: CaseDocument = {
        id: params.documentId,
        ...stored,
        indexStatus: 'registered',
        failureCode: null,
        acquiredAt: null,
        createdAt: iso(Date.now()),
      };
      this.documents = [document, ...this.documents.filter((d) => d.id !== document.id)];
      return { document };
    },
    listDocuments: () => ({ documents: this.documents }),
    requestDownloadCredential: ({ params }) => {
      this.#document(params.documentId);
      return { downloadUrl: `${this.publicOrigin}/storage/download/${params.documentId}` };
    },
    getDocumentStructure: ({ params }) => {
      this.#document(params.documentId);
      return { chunks: 3, pages: { from: 1, to: 2 }, outline: [{ path: '1', label: 'Introdução', children: [] }] };
    },
    reindexDocument: ({ params }) => {
      const document = this.#document(params.documentId);
      document.indexStatus = 'registered';
      document.failureCode = null;
      return { document };
    },

    requestOfficeUploadCredential: ({ body }) => this.#credential('office', body),
    confirmOfficeDocument: ({ params }) => {
      const stored = this.#confirmed(params.documentId);
      const document: OfficeDocument = {
        id: params.documentId,
        filename: stored.filename,
        sizeBytes: stored.sizeBytes,
        acquiredAt: iso(Date.now()),
        indexStatus: 'registered',
        indexedAt: null,
        failureCode: null,
      };
      this.officeDocuments = [document, ...this.officeDocuments.filter((d) => d.id !== document.id)];
      return { document };
    },
    listOfficeDocuments: () => ({ documents: this.officeDocuments }),
    reindexOfficeDocument: ({ params }) => {
      const document = this.#officeDocument(params.documentId);
      document.indexStatus = 'registered';
      return { document };
    },
    requestOfficeDownloadCredential: ({ params }) => {
      this.#officeDocument(params.documentId);
      return { downloadUrl: `${this.publicOrigin}/storage/download/${params.documentId}` };
    },
    fetchOfficeDocumentContent: ({ params }) => {
      this.#officeDocument(params.documentId);
      const object = this.storage.get(params.documentId);
      if (!object) throw new FakeError(404, 'object_not_found', 'Sem conteúdo.');
      return object.bytes;
    },
    requestDocumentSignature: ({ params, body }) => {
      const document = this.#officeDocument(params.documentId);
      if (!body || body.recipients.length === 0) throw new FakeError(400, 'invalid_request', 'Informe quem assina.');
      this.signatureRequests.unshift({
        id: this.nextId('sig'),
        filename: document.filename,
        caseName: null,
        status: 'pending',
        statusDetail: null,
        recipients: body.recipients.map(({ name, email }) => ({ name, email, status: 'pending' })),
        createdAt: iso(Date.now()),
        completedAt: null,
      });
      return {};
    },
    listSignatureRequests: () => ({ requests: this.signatureRequests }),
    listSignatureContacts: () => ({ contacts: this.contacts }),

    listDeadlines: () => ({ deadlines: this.deadlines }),
    analyzeDeadlines: () => {
      this.analysis = {
        running: false,
        analyzed: this.cases.length,
        total: this.cases.length,
        failed: 0,
        detected: this.deadlines.length,
        finishedAt: iso(Date.now()),
      };
      return this.analysis;
    },
    analyzeDeadlinesStatus: () => this.analysis,
    editDeadline: ({ params, body }) => {
      const deadline = this.deadlines.find((d) => d.id === params.deadlineId);
      if (!deadline) throw notFound('Prazo');
      if (!body || !Number.isInteger(body.days) || body.days <= 0) {
        throw new FakeError(400, 'invalid_days', 'O número de dias deve ser positivo.');
      }
      deadline.days = body.days;
      return { deadline };
    },
    discardDeadline: ({ params }) => {
      const deadline = this.deadlines.find((d) => d.id === params.deadlineId);
      if (!deadline) throw notFound('Prazo');
      deadline.state = 'descartado';
      return { deadline };
    },
    knowledgeOverview: () => ({
      workspace: { configured: true },
      pendingReview: this.findings.filter((f) => f.status === 'pending_review').length,
    }),
    knowledgeAsk: ({ body }) => ({
      answer: body?.question ? `Resposta sobre: ${body.question}` : null,
      sources: [{ uri: 'kb://doc-1', title: 'Documento 1' }],
      error: null,
    }),
    knowledgeFindings: ({ query }) => {
      const statuses = query.get('status')?.split(',') ?? null;
      const caseId = query.get('case_id');
      const matching = this.findings.filter(
        (f) => (statuses === null || statuses.includes(f.status)) && (caseId === null || f.caseId === caseId),
      );
      const offset = Number(query.get('offset') ?? 0);
      const limit = Number(query.get('limit') ?? matching.length);
      return {
        items: matching.slice(offset, offset + limit).map(({ caseId: _caseId, ...finding }) => finding),
        total: matching.length,
      };
    },
    approveKnowledgeFinding: ({ params }) => {
      const finding = this.findings.find((f) => f.id === params.findingId);
      if (!finding) throw notFound('Achado');
      finding.status = 'approved';
      return {};
    },
    rejectKnowledgeFinding: ({ params }) => {
      const finding = this.findings.find((f) => f.id === params.findingId);
      if (!finding) throw notFound('Achado');
      finding.status = 'rejected';
      return {};
    },
    knowledgeProvenance: ({ params }) => {
      if (!this.findings.some((f) => f.id === params.itemId)) return { canonical: null, graph: null };
      return {
        canonical: { evidence: [{ documentId: 'doc-x', pageFrom: 1, sectionPath: '1', passage: 'multa de 10%' }] },
        graph: { nodes: 1 },
      };
    },
    publishKnowledge: ({ body }) => {
      const items = this.findings.filter((f) => f.status === 'approved' && (!body?.case_id || f.caseId === body.case_id));
      return { id: this.nextId('pub'), itemCount: items.length };
    },

    getSettings: () => ({ settings: this.settings }),
    putSettings: ({ body, uid }) => {
      if (!body) throw new FakeError(400, 'invalid_settings', 'Configuração ausente.');
      this.settings = { ...body, updated_by: uid, updated_at: iso(Date.now()) };
      return { settings: this.settings };
    },
    getAgentDiagnostics: ({ query }) => ({
      models: ['modelo-padrao'],
      legalMcp: { configured: true, reachable: query.get('refresh') === '1', urlHost: 'mcp.quillmora.example' },
      escavador: { configured: false },
    }),
    readProfile: ({ uid }) => ({ profile: this.profiles.get(uid) ?? null }),
    writeProfile: ({ body, uid }) => {
      const write = body ?? {};
      this.profileWrites.push(write);
      const profile = this.#profile(uid);
      if (write.full_name !== undefined) profile.fullName = write.full_name;
      if (write.professional_name !== undefined) profile.professionalName = write.professional_name;
      if (write.contact_email !== undefined) profile.contactEmail = write.contact_email;
      if (write.oab_number !== undefined) profile.oabNumber = write.oab_number;
      if (write.oab_state !== undefined) profile.oabState = write.oab_state;
      if (write.completed) profile.completedAt = iso(Date.now());
      if (write.dismissed) profile.dismissedAt = iso(Date.now());
      return { profile };
    },
    requestAvatarCredential: ({ body }) => pictureCredential(this, 'avatar', body?.content_type),
    confirmAvatar: ({ uid }) => {
      const profile = this.#profile(uid);
      profile.avatarUrl = `${this.publicOrigin}/storage/download/avatar-${uid}`;
      return { profile };
    },
    readOfficeProfile: () => ({ profile: this.officeProfile }),
    writeOfficeProfile: ({ body }) => {
      const write = body ?? {};
      const p = this.officeProfile;
      this.officeProfile = {
        ...p,
        razaoSocial: write.razao_social ?? p.razaoSocial,
        cnpj: write.cnpj ?? p.cnpj,
        website: write.website ?? p.website,
        contactEmails: write.contact_emails ?? p.contactEmails,
        phone: write.phone ?? p.phone,
        endereco: write.endereco ?? p.endereco,
        cep: write.cep ?? p.cep,
        instagram: write.instagram ?? p.instagram,
        linkedin: write.linkedin ?? p.linkedin,
        descricao: write.descricao ?? p.descricao,
        unidade: write.unidade ?? p.unidade,
      };
      return { profile: this.officeProfile };
    },
    requestOfficeLogoCredential: ({ body }) => pictureCredential(this, 'logo', body?.content_type),
    confirmOfficeLogo: () => {
      this.officeProfile = { ...this.officeProfile, logoUrl: `${this.publicOrigin}/storage/download/logo` };
      return { profile: this.officeProfile };
    },
    listJobs: () => ({ jobs: this.jobs }),
    createJob: ({ body }) => {
      if (!body?.prompt.trim() || body.schedule.trim().split(/\s+/).length !== 5) {
        throw new FakeError(400, 'invalid_job', 'Agendamento inválido.');
      }
      const job: Job = {
        id: this.nextId('job'),
        prompt: body.prompt,
        schedule: body.schedule,
        enabled: true,
        pauseReason: null,
        nextRunAt: iso(Date.now() + 3_600_000),
        lastRunAt: null,
        lastStatus: null,
        lastError: null,
      };
      this.jobs.push(job);
      return { job };
    },
    pauseJob: ({ params }) => {
      const job = this.#job(params.jobId);
      job.enabled = false;
      return { job };
    },
    resumeJob: ({ params }) => {
      const job = this.#job(params.jobId);
      job.enabled = true;
      job.pauseReason = null;
      return { job };
    },
    deleteJob: ({ params }) => {
      this.#job(params.jobId);
      this.jobs = this.jobs.filter((j) => j.id !== params.jobId);
      return {};
    },

    getEmailAccount: () => this.#emailView(),
    getEmailAccountView: () => this.#emailView(),
    connectEmailAccount: ({ body }) => {
      if (!body?.email.includes('@') || !body.password) throw new FakeError(400, 'invalid_account', 'Dados incompletos.');
      this.email = {
        ...this.email,
        connected: true,
        email: body.email,
        provider: 'smtp_imap',
        connected_at: iso(Date.now()),
        agent_can_read: body.agent_can_read,
        agent_can_send: body.agent_can_send,
      };
      return { email: this.email };
    },
    updateEmailPermissions: ({ body }) => {
      if (!this.email.connected) throw new FakeError(404, 'email_not_connected', 'Nenhuma conta.');
      this.email = { ...this.email, ...body };
      return { email: this.email };
    },
    disconnectEmailAccount: () => {
      this.email = emptyAccount();
      return {};
    },
    getEmailOAuthAuthorizeUrl: ({ params }) => ({ url: `https://accounts.${params.provider}.example/authorize?scope=mail` }),
    getPersonalEmailOAuthAuthorizeUrl: ({ params }) => ({
      url: `https://accounts.${params.provider}.example/authorize?scope=mail&personal=1`,
    }),
    disconnectPersonalEmailAccount: () => {
      this.personalEmail = null;
      return {};
    },
    getCalendarAccount: () => this.#calendarView(),
    getCalendarAccountView: () => this.#calendarView(),
    updateCalendarPermissions: ({ body }) => {
      if (!this.calendar.connected) throw new FakeError(404, 'calendar_not_connected', 'Nenhuma agenda.');
      this.calendar = { ...this.calendar, ...body };
      return { calendar: this.calendar };
    },
    disconnectCalendarAccount: () => {
      this.calendar = emptyAccount();
      return {};
    },
    getCalendarOAuthAuthorizeUrl: ({ params }) => ({
      url: `https://accounts.${params.provider}.example/authorize?scope=calendar`,
    }),
    getPersonalCalendarOAuthAuthorizeUrl: ({ params }) => ({
      url: `https://accounts.${params.provider}.example/authorize?scope=calendar&personal=1`,
    }),
    disconnectPersonalCalendarAccount: () => {
      this.personalCalendar = null;
      return {};
    },
    listCalendarEvents: ({ query }) => {
      if (!this.calendar.connected) throw new FakeError(404, 'calendar_not_connected', 'Nenhuma agenda.');
      const from = query.get('time_min') ?? '';
      const to = query.get('time_max') ?? '\uffff';
      const events = this.calendarEvents.filter((e) => e.end >= from && e.start < to);
      return { calendar_events: { events, truncated: false } };
    },

    uploadCertificate: async ({ form }) => {
      const file = form?.get('certificado');
      const password = form?.get('senha');
      if (!(file instanceof Blob) || typeof password !== 'string' || password === '') {
        throw new FakeError(422, 'validation_error', 'Envie o certificado e a senha.');
      }
      const nome = `Titular de ${(await file.text()).slice(0, 12)}`;
      this.certificates.push({ id: this.nextId('cert'), nome, cpf: '12345678900', expira_em: '2027-01-01T00:00:00Z', autenticacoes: [] });
      return { nome };
    },
    listCertificates: () => ({ items: this.certificates.map(({ autenticacoes: _a, ...certificate }) => certificate) }),
    getCertificate: ({ params }) => {
      const { id: _id, ...detail } = this.#certificate(params.certificateId);
      return detail;
    },
    removeCertificate: ({ params }) => {
      this.#certificate(params.certificateId);
      this.certificates = this.certificates.filter((c) => c.id !== params.certificateId);
      return {};
    },
    upsertAuthentications: ({ params, body }) => {
      const certificate = this.#certificate(params.certificateId);
      for (const sistema of body?.sistemas ?? []) {
        certificate.autenticacoes.push({
          id: this.nextId('auth'),
          tribunal: body?.tribunal ?? null,
          sistema,
          criado_em: iso(Date.now()),
          atualizado_em: null,
        });
      }
      return {};
    },
    removeAuthentication: ({ params }) => {
      const certificate = this.#certificate(params.certificateId);
      certificate.autenticacoes = certificate.autenticacoes.filter((a) => a.id !== params.authenticationId);
      return {};
    },
    listTribunais: () => ({ items: [{ sigla: 'TJSP', nome: 'Tribunal de Justiça de São Paulo' }] }),
    listSistemas: ({ query }) => ({
      items: query.get('tribunal') === 'TJSP' ? [{ sistema_nome: 'ESAJ' }] : [{ sistema_nome: 'PJE' }, { sistema_nome: 'ESAJ' }],
    }),
    requestAutos: ({ params }) => {
      const entry = this.#autos(params.cnj);
      entry.status = 'SUCESSO';
      entry.documents = [{ id: 'peca-1', nome: 'Petição inicial', bytes: new TextEncoder().encode('%PDF-1.4 peça') }];
      return { status: 'PENDENTE', mensagem: 'Solicitação registrada.' };
    },
    getAutosStatus: ({ params }) => ({ status: this.#autos(params.cnj).status, mensagem: null }),
    listAutosDocuments: ({ params }) => ({
      items: this.#autos(params.cnj).documents.map(({ id, nome }) => ({ id, nome })),
    }),
    downloadAutosDocument: ({ params }) => {
      const found = this.#autos(params.cnj).documents.find((d) => d.id === params.documentId);
      if (!found) throw new FakeError(404, 'certificate_not_found', 'Documento não encontrado.');
      return found.bytes;
    },

    generateMeetingMinutes: ({ body }) => ({
      minutesMarkdown: `# ${body?.title ?? 'Reunião'}\n\n${(body?.segments ?? []).map((s) => `- ${s.speaker}: ${s.text}`).join('\n')}\n`,
    }),
    exportMeetingMinutes: ({ body }) => ({
      base64: Buffer.from(`${body?.format ?? 'docx'}:${body?.markdown ?? ''}`).toString('base64'),
      mime: body?.format === 'pdf' ? 'application/pdf' : 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
    }),
    respondDesktopSession: ({ body, params }) => {
      if (params.requestId.startsWith('expired')) throw new FakeError(409, 'request_expired', 'O pedido expirou.');
      return { status: body?.approved ? 'approved' : 'refused' };
    },
    respondDesktopSessionControl: ({ body }) => ({
      lifecycle: null,
      kind: 'no_session',
      desktop_delivery: body?.action === 'stop' ? 'sent' : null,
    }),
    getDesktopSessionView: ({ uid }) => this.#desktopView(uid),
    getDesktopSessionReport: ({ params }) => ({
      steps: this.desktopHistory.filter((step) => step.session_id === params.sessionId),
    }),
  };
}
