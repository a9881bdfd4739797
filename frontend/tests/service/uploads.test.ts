// @vitest-environment node
// Uploads against the fake service and its storage: the file checks before any request, the three steps with the
// credential's headers only, every way the transfer can fail and the text it shows, the upload-address checks, the
// composer's attachments through registration, indexing and reconciliation after a reconnection, and the case
// documents (selection races, signed addresses opened outside, uploads, reindexing).
import { beforeEach, describe, expect, it } from 'vitest';
import { ApiError } from '../../shared/service-request';
import { ApiClient } from '../../main/service/api-client';
import { ChatSocket } from '../../main/service/chat-socket';
import { PILOT_CASE_ID, attachmentGate } from '../../main/stores/conversation-rules';
import { DOCUMENT_TEXTS } from '../../main/stores/documents-slice';
import { createWorkspaceStore, type WorkspaceStore } from '../../main/stores/workspace-store';
import {
  DocumentUploader,
  MAX_IMAGE_BYTES,
  MAX_SIZE_BYTES,
  UPLOAD_TEXTS,
  UploadRefusedError,
  checkUploadAddress,
  checkUploadFile,
  extensionOf,
  indexFailedText,
  isImageFile,
  uploadErrorText,
} from '../../main/uploads';
import { TransferError, type Transfer } from '../../main/uploads/transfer';
import { RecordingTimers, immediateFrames, useFakes, waitFor, type Fakes, type TestSession } from './support';

let fakes: Fakes;
let session: TestSession;
const context = useFakes();
beforeEach(() => {
  ({ fakes, session } = context);
});

/** Node has no XMLHttpRequest: the same request through fetch, without progress reports. */
const fetchTransfer: Transfer = async (request, abort) => {
  try {
    const response = await fetch(request.url, {
      method: request.method,
      headers: request.headers,
      body: request.body.slice(0, request.body.size, ''),
      signal: abort,
    });
    await response.arrayBuffer();
    request.onProgress?.({ loaded: request.body.size, total: request.body.size });
    return response.status;
  } catch {
    throw new TransferError(abort.aborted ? 'aborted' : 'network');
  }
};

const file = (name: string, size = 16, type = ''): File => new File([new Uint8Array(size).fill(65)], name, { type });

function api(): ApiClient {
  return new ApiClient({
    apiBaseUrl: () => fakes.service.origin,
    authorizationHeaders: () => session.authorizationHeaders(),
  });
}

function uploader(options: { timers?: RecordingTimers } = {}): DocumentUploader {
  return new DocumentUploader(api(), {
    serviceBaseUrl: () => fakes.service.origin,
    transfer: fetchTransfer,
    timers: options.timers,
  });
}

async function refusal(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(UploadRefusedError);
    return (error as Error).message;
  }
  throw new Error('the upload was not refused');
}

describe('upload rules', () => {
  it.each([
    ['Petição.PDF', '.pdf'],
    ['arquivo.tar.gz', '.gz'],
    ['sem_ponto', ''],
    ['.oculto', '.oculto'],
  ])('extension of %j is %j', (name, extension) => expect(extensionOf(name)).toBe(extension));

  it.each([
    [{ name: 'foto.JPEG' }, true],
    [{ name: 'scan', type: 'image/webp' }, true],
    [{ name: 'peça.pdf', type: 'application/pdf' }, false],
    [{ name: 'png.txt' }, false],
  ])('%j is an image: %s', (given, image) => expect(isImageFile(given)).toBe(image));

  it.each([
    [{ name: 'README', size: 1 }, {}, 'O tipo "sem extensão" não é aceito. Anexe PDF, DOCX, TXT, PNG ou JPEG.'],
    [{ name: 'planilha.xlsx', size: 1 }, {}, 'O tipo ".xlsx" não é aceito. Anexe PDF, DOCX, TXT, PNG ou JPEG.'],
    [{ name: 'ata.md', size: 1 }, {}, 'O tipo ".md" não é aceito. Anexe PDF, DOCX, TXT, PNG ou JPEG.'],
    [{ name: 'grande.pdf', size: MAX_SIZE_BYTES + 1 }, {}, 'O arquivo passa de 50 MB.'],
    [{ name: 'ata.md', size: 1 }, { admitMarkdown: true }, null],
    [{ name: 'limite.pdf', size: MAX_SIZE_BYTES }, {}, null],
  ])('file %j (%j) refused with %j', (given, options, text) => {
    if (text === null) expect(() => checkUploadFile(given, options)).not.toThrow();
    else expect(() => checkUploadFile(given, options)).toThrow(text);
  });

  it.each([
    [new UploadRefusedError('Envio cancelado.'), 'Envio cancelado.'],
    [new ApiError(400, 'unsupported_file', 'x'), 'O arquivo não é aceito (tipo ou tamanho).'],
    [new ApiError(404, 'object_not_found', 'x'), 'O envio não completou. Tente novamente.'],
    [new ApiError(403, 'not_found_in_scope', 'x'), 'Este caso não está disponível para você.'],
    [new ApiError(500, 'internal', 'segredo do servidor'), 'Não foi possível enviar o arquivo agora.'],
    [new Error('qualquer'), 'Não foi possível enviar o arquivo agora.'],
  ])('failure %s reads %j', (error, text) => expect(uploadErrorText(error)).toBe(text));

  it.each([
    ['no_text_found', 'não foi possível extrair texto do arquivo'],
    ['parse_failed', 'o arquivo não pôde ser interpretado'],
    [null, 'a leitura falhou'],
    ['constructor', 'a leitura falhou'],
  ])('an index failure %j names its reason', (code, reason) =>
    expect(indexFailedText('a.pdf', code)).toBe(`A leitura de «a.pdf» falhou — ${reason}. Reenvie pela tela de Documentos.`),
  );

  it('shows an override in the name of a failed document, so it cannot turn the rest of the line around', () =>
    expect(indexFailedText('a\u202Efdp.exe', null)).toBe(
      'A leitura de «a<U+202E>fdp.exe» falhou — a leitura falhou. Reenvie pela tela de Documentos.',
    ));

  it.each([
    ['não é url', 'https://api.example', UPLOAD_TEXTS.invalidAddress],
    ['https://minio.storage.svc.cluster.local/bucket/x', 'https://api.example', UPLOAD_TEXTS.internalAddress],
    ['https://STORE.Cluster.Local./x', 'https://api.example', UPLOAD_TEXTS.internalAddress],
    ['http://storage.example.com/x', 'https://api.example', UPLOAD_TEXTS.insecureAddress],
    ['ftp://storage.example.com/x', 'https://api.example', UPLOAD_TEXTS.insecureAddress],
    ['https://storage.googleapis.com/b/x?sig=1', 'https://api.example', null],
    // Development and test builds, where this test runs, take plain http to this computer and to the service.
    ['http://127.0.0.1:9000/b/x', 'https://api.example', null],
    ['http://api.dev.test/storage/x', 'http://api.dev.test', null],
  ])('upload address %j (service %j) refused with %j', (address, service, text) => {
    if (text === null) expect(() => checkUploadAddress(address, service)).not.toThrow();
    else expect(() => checkUploadAddress(address, service)).toThrow(text);
  });
});

describe('three-step upload', () => {
  it('asks for a credential, sends exactly its headers to the storage and confirms the document', async () => {
    const reports: number[] = [];
    const document = await uploader().upload({
      caseId: PILOT_CASE_ID,
      file: file('Contrato.pdf', 300, 'application/pdf'),
      onProgress: ({ loaded, total }) => reports.push(loaded / total),
    });
    expect(document).toMatchObject({ filename: 'Contrato.pdf', sizeBytes: 300, indexStatus: 'registered' });
    expect(JSON.parse(fakes.service.requestsOf('requestUploadCredential')[0]?.body ?? '')).toEqual({
      filename: 'Contrato.pdf',
      size_bytes: 300,
      content_type: 'application/pdf',
    });
    const put = fakes.service.requests.find((r) => r.method === 'PUT');
    expect(put?.headers['content-type']).toBe('application/pdf');
    expect(put?.headers.authorization).toBeUndefined();
    expect(fakes.service.state.storage.get(document.id)?.bytes.byteLength).toBe(300);
    expect(reports.at(-1)).toBe(1);
  });

  it('leaves the content type out of the credential request when the file has none', async () => {
    await uploader().upload({ caseId: PILOT_CASE_ID, file: file('notas.txt') });
    expect(JSON.parse(fakes.service.requestsOf('requestUploadCredential')[0]?.body ?? '')).toEqual({
      filename: 'notas.txt',
      size_bytes: 16,
    });
  });

  it('refuses a file without extension before any request', async () => {
    const text = await refusal(uploader().upload({ caseId: PILOT_CASE_ID, file: file('LEIAME') }));
    expect(text).toBe('O tipo "sem extensão" não é aceito. Anexe PDF, DOCX, TXT, PNG ou JPEG.');
    expect(fakes.service.requests).toHaveLength(0);
  });

  it('sends office documents through their own credential and confirmation', async () => {
    const document = await uploader().uploadOffice({ file: file('Procuração.pdf', 20) });
    expect(document.filename).toBe('Procuração.pdf');
    expect(fakes.service.requestsOf('requestOfficeUploadCredential')).toHaveLength(1);
    expect(fakes.service.requestsOf('confirmOfficeDocument')).toHaveLength(1);
  });

  const credentialTo = (uploadUrl: string) =>
    fakes.service.answer('requestUploadCredential', () => ({ documentId: 'doc-x', uploadUrl, headers: {} }));

  it.each([
    ['http://minio.default.svc.cluster.local:9000/x', UPLOAD_TEXTS.internalAddress],
    ['http://storage.elsewhere.example/x', UPLOAD_TEXTS.insecureAddress],
    ['/storage/relative', UPLOAD_TEXTS.invalidAddress],
  ])('a credential naming %j is refused before any byte is sent', async (address, text) => {
    credentialTo(address);
    expect(await refusal(uploader().upload({ caseId: PILOT_CASE_ID, file: file('a.pdf') }))).toBe(text);
    expect(fakes.service.requests.map((r) => r.operation)).toEqual(['requestUploadCredential']);
  });

  it.each([
    ['a refusal of the storage', { status: 403, text: 'AccessDenied' }, UPLOAD_TEXTS.transferFailed],
    ['an error of the storage', { status: 500, text: 'Erro' }, UPLOAD_TEXTS.transferFailed],
  ])('%s reads as a failed transfer', async (_, reply, text) => {
    credentialTo(`${fakes.service.origin}/storage/upload/odd`);
    fakes.service.on('PUT /storage/upload/odd', reply);
    expect(await refusal(uploader().upload({ caseId: PILOT_CASE_ID, file: file('a.pdf') }))).toBe(text);
    expect(fakes.service.requestsOf('confirmDocument')).toHaveLength(0);
  });

  it('a connection that fails reads as interrupted', async () => {
    credentialTo('http://127.0.0.1:1/storage/upload/nowhere');
    expect(await refusal(uploader().upload({ caseId: PILOT_CASE_ID, file: file('a.pdf') }))).toBe(
      UPLOAD_TEXTS.transferInterrupted,
    );
  });

  it('a transfer that outlasts its limit is stopped with its own text, and an abort with another', async () => {
    credentialTo(`${fakes.service.origin}/storage/upload/slow`);
    fakes.service.on('PUT /storage/upload/slow', { status: 200, delayMs: Infinity });
    const timers = new RecordingTimers();
    const slow = uploader({ timers }).upload({ caseId: PILOT_CASE_ID, file: file('a.pdf') });
    await waitFor(() => fakes.service.requestsTo('PUT', '/storage/upload/slow').length === 1);
    timers.fire(120_000);
    expect(await refusal(slow)).toBe(UPLOAD_TEXTS.transferTimedOut);

    const controller = new AbortController();
    const cancelled = uploader().upload({ caseId: PILOT_CASE_ID, file: file('b.pdf'), signal: controller.signal });
    await waitFor(() => fakes.service.requestsTo('PUT', '/storage/upload/slow').length === 2);
    controller.abort();
    expect(await refusal(cancelled)).toBe(UPLOAD_TEXTS.cancelled);
    expect(fakes.service.requestsOf('confirmDocument')).toHaveLength(0);
  });

  it('a service refusal of the credential keeps its code for the text', async () => {
    const failure = uploader().upload({ caseId: 'outro-caso', file: file('a.pdf') });
    await expect(failure).rejects.toMatchObject({ code: 'not_found_in_scope' });
    expect(uploadErrorText(await failure.catch((e: unknown) => e))).toBe('Este caso não está disponível para você.');
  });
});

describe('composer attachments and case documents', () => {
  let store: WorkspaceStore;
  let opened: string[];
  let openAnswer: boolean;
  let logged: string[];
  let expired: number;

  function workspace(): WorkspaceStore {
    opened = [];
    openAnswer = true;
    logged = [];
    expired = 0;
    const client = api();
    store = createWorkspaceStore({
      api: client,
      chat: new ChatSocket({ apiBaseUrl: () => fakes.service.origin, chatAuthPayload: () => session.chatAuthPayload() }),
      expireSession: () => void (expired += 1),
      frames: immediateFrames,
      serviceBaseUrl: () => fakes.service.origin,
      uploader: new DocumentUploader(client, { serviceBaseUrl: () => fakes.service.origin, transfer: fetchTransfer }),
      openOutside: async (url) => {
        opened.push(url);
        return openAnswer;
      },
      log: (message) => void logged.push(message),
    });
    return store;
  }
  const state = () => store.getState();
  const attachment = (name: string) => state().attachments.find((a) => a.name === name);

  it('uploads documents as they are attached, refuses a 2 MiB picture at once, and follows the socket', async () => {
    workspace();
    await state().connectChat();
    state().attachFiles([
      file('Contrato.pdf', 100, 'application/pdf'),
      file('grande.png', MAX_IMAGE_BYTES, 'image/png'),
      file('pequena.png', MAX_IMAGE_BYTES - 1, 'image/png'),
    ]);
    expect(state().attachments.map((a) => [a.name, a.kind, a.status])).toEqual([
      ['Contrato.pdf', 'document', 'uploading'],
      ['grande.png', 'image', 'failed'],
      ['pequena.png', 'image', 'uploading'],
    ]);
    expect(attachment('grande.png')?.error).toBe(UPLOAD_TEXTS.imageTooLarge);
    expect(attachmentGate(state().attachments)).toBe('Aguarde o envio do arquivo terminar para enviar a pergunta.');
    await waitFor(() => state().attachments.every((a) => a.status !== 'uploading'));
    expect(fakes.service.requestsOf('requestUploadCredential')).toHaveLength(2);
    const contract = attachment('Contrato.pdf');
    expect(contract).toMatchObject({ status: 'registered', progress: 1 });
    // The documents list follows each confirmed upload.
    await waitFor(() => state().documents.some((d) => d.id === contract?.documentId));

    state().removeAttachment(attachment('grande.png')?.id ?? '');
    expect(attachmentGate(state().attachments)).toBe('Aguarde a leitura de «Contrato.pdf» terminar para enviar a pergunta.');
    fakes.service.chat.emit('document:indexed', {
      document_id: contract?.documentId ?? '',
      case_id: PILOT_CASE_ID,
      chunks: 3,
      tree_nodes: 1,
      tree_available: true,
    });
    await waitFor(() => attachment('Contrato.pdf')?.status === 'indexed');
    expect(attachmentGate(state().attachments)).toBeNull();
    fakes.service.chat.emit('document:index_failed', {
      document_id: attachment('pequena.png')?.documentId ?? '',
      case_id: PILOT_CASE_ID,
      code: 'parse_failed',
      message: 'Imagem ilegível',
    });
    await waitFor(() => attachment('pequena.png')?.status === 'failed');
    expect(attachment('pequena.png')?.error).toBe('Imagem ilegível');
    // A failed picture with a document does not hold the question back.
    expect(attachmentGate(state().attachments)).toBeNull();
    state().disconnectChat();
  }, 30_000);

  it('takes an indexing event that came before the confirmation was answered', async () => {
    workspace();
    await state().connectChat();
    const seed = fakes.service.state.handlers.confirmDocument;
    fakes.service.answer('confirmDocument', async (request) => {
      const answer = await seed(request);
      fakes.service.chat.emit('document:indexed', {
        document_id: request.params.documentId,
        case_id: PILOT_CASE_ID,
        chunks: 1,
        tree_nodes: 0,
        tree_available: false,
      });
      await new Promise((resolve) => setTimeout(resolve, 50));
      return answer;
    });
    state().attachFiles([file('rápido.txt')]);
    await waitFor(() => attachment('rápido.txt')?.status !== 'uploading');
    expect(attachment('rápido.txt')?.status).toBe('indexed');
    state().disconnectChat();
  });

  it('keeps a removed attachment removed when its upload ends, and shows a failed upload with its text', async () => {
    workspace();
    fakes.service.answer('confirmDocument', { status: 404, body: { code: 'object_not_found', message: 'x' } });
    state().attachFiles([file('some.pdf'), file('falha.docx')]);
    state().removeAttachment(attachment('some.pdf')?.id ?? '');
    await waitFor(() => attachment('falha.docx')?.status === 'failed');
    await waitFor(() => fakes.service.requestsOf('confirmDocument').length === 2);
    expect(state().attachments.map((a) => a.name)).toEqual(['falha.docx']);
    expect(attachment('falha.docx')?.error).toBe('O envio não completou. Tente novamente.');
    expect(attachmentGate(state().attachments)).toBe(
      'Remova «falha.docx» para enviar — O envio não completou. Tente novamente..',
    );
  });

  it('reconciles attachments still being read on every reconnection', async () => {
    workspace();
    await state().connectChat();
    state().attachFiles([file('a.pdf'), file('b.pdf'), file('c.pdf')]);
    await waitFor(() => state().attachments.every((a) => a.status === 'registered'));
    const [a, b] = state().attachments.map((x) => x.documentId);
    for (const document of fakes.service.state.documents) {
      if (document.id === a) Object.assign(document, { indexStatus: 'index_failed', failureCode: 'no_text_found' });
      if (document.id === b) document.indexStatus = 'indexed';
    }
    const lists = fakes.service.requestsOf('listDocuments').length;
    fakes.service.chat.dropConnections();
    await waitFor(() => attachment('a.pdf')?.status === 'failed');
    expect(fakes.service.requestsOf('listDocuments').length).toBeGreaterThan(lists);
    expect(attachment('a.pdf')?.error).toBe(
      'A leitura de «a.pdf» falhou — não foi possível extrair texto do arquivo. Reenvie pela tela de Documentos.',
    );
    expect(attachment('b.pdf')?.status).toBe('indexed');
    expect(attachment('c.pdf')?.status).toBe('registered');
    state().disconnectChat();
  }, 30_000);

  it('does not ask the service when no attachment is being read, and logs a failed reconciliation', async () => {
    workspace();
    await state().reconcileAttachments();
    expect(fakes.service.requests).toHaveLength(0);
    store.setState({
      attachments: [
        { id: 'att-1', name: 'x.pdf', sizeBytes: 1, kind: 'document', status: 'registered', progress: 1, documentId: 'd' },
      ],
    });
    fakes.service.answer('listDocuments', { status: 503, body: { code: 'unavailable', message: 'x' } });
    await state().reconcileAttachments();
    expect(logged).toEqual(['reconciling attachments failed']);
    expect(attachment('x.pdf')?.status).toBe('registered');
  });

  it('shows a selected document only with its own structure and preview, however late the answers come', async () => {
    workspace();
    fakes.service.state.documents = [
      { id: 'doc-a', filename: 'a.pdf', contentType: 'application/pdf', sizeBytes: 1, indexStatus: 'indexed', failureCode: null, acquiredAt: null, createdAt: '2026-01-01T00:00:00Z' },
      { id: 'doc-b', filename: 'b.pdf', contentType: 'application/pdf', sizeBytes: 1, indexStatus: 'indexed', failureCode: null, acquiredAt: null, createdAt: '2026-01-01T00:00:00Z' },
    ];
    const structure = fakes.service.state.handlers.getDocumentStructure;
    fakes.service.answer('getDocumentStructure', async (request) => {
      if (request.params.documentId === 'doc-a') await new Promise((resolve) => setTimeout(resolve, 80));
      return { ...(await structure(request)), chunks: request.params.documentId === 'doc-a' ? 111 : 7 };
    });
    state().selectDocument('doc-a');
    state().selectDocument('doc-b');
    await waitFor(() => fakes.service.requestsOf('getDocumentStructure').length === 2 && !state().documentStructureLoading);
    await new Promise((resolve) => setTimeout(resolve, 120));
    expect(state().documentStructure?.chunks).toBe(7);
    await waitFor(() => !state().documentPreviewLoading && state().documentPreviewUrl !== null);
    expect(state().documentPreviewUrl).toBe(`${fakes.service.state.publicOrigin}/storage/download/doc-b`);
    state().selectDocument(null);
    expect(state().documentStructure).toBeNull();
    expect(state().documentPreviewUrl).toBeNull();
  });

  it('opens signed addresses outside the window, and refuses one that is not acceptable', async () => {
    workspace();
    fakes.service.state.documents = [
      { id: 'doc-a', filename: 'a.pdf', contentType: '', sizeBytes: 1, indexStatus: 'indexed', failureCode: null, acquiredAt: null, createdAt: '2026-01-01T00:00:00Z' },
    ];
    await state().openDocument('doc-a');
    expect(opened).toEqual([`${fakes.service.state.publicOrigin}/storage/download/doc-a`]);
    expect(state().documentsError).toBeNull();

    fakes.service.answer('requestDownloadCredential', () => ({ downloadUrl: 'javascript:alert(1)' }));
    await state().openDocument('doc-a');
    await state().openAttachment('doc-a');
    expect(opened).toHaveLength(1);
    expect(state().documentsError).toBe(DOCUMENT_TEXTS.openFailed);
    expect(state().submitError).toBe(DOCUMENT_TEXTS.attachmentOpenFailed);
    expect(logged).toEqual(['opening document failed', 'opening attachment failed']);

    fakes.service.answer('requestDownloadCredential', () => ({ downloadUrl: 'https://storage.example/a.pdf?sig=1' }));
    openAnswer = false;
    store.setState({ documentsError: null });
    await state().openDocument('doc-a');
    expect(opened.at(-1)).toBe('https://storage.example/a.pdf?sig=1');
    expect(state().documentsError).toBe(DOCUMENT_TEXTS.openFailed);
  });

  it('uploads case documents with their entries, selects the new one, and keeps a failed entry until removed', async () => {
    workspace();
    await state().uploadDocuments([file('Peça.pdf', 2_500_000, 'application/pdf'), file('planilha.xlsx')]);
    expect(state().documentUploads.map((u) => [u.name, u.status, u.error])).toEqual([
      ['planilha.xlsx', 'failed', 'O tipo ".xlsx" não é aceito. Anexe PDF, DOCX, TXT, PNG ou JPEG.'],
    ]);
    // A picture above the question's limit is still a fine case document.
    expect(state().documents.map((d) => d.filename)).toEqual(['Peça.pdf']);
    expect(state().selectedDocumentId).toBe(state().documents[0]?.id);
    state().removeDocumentUpload(state().documentUploads[0]?.id ?? '');
    expect(state().documentUploads).toEqual([]);
  }, 30_000);

  it('lists and shows a confirmed upload even when the list read after it fails', async () => {
    workspace();
    fakes.service.state.documents = [
      { id: 'doc-a', filename: 'a.pdf', contentType: '', sizeBytes: 1, indexStatus: 'indexed', failureCode: null, acquiredAt: null, createdAt: '2026-01-01T00:00:00Z' },
    ];
    await state().loadDocuments();
    fakes.service.answer('listDocuments', { status: 503, body: { code: 'unavailable', message: 'x' } });
    await state().uploadDocuments([file('Peça.pdf', 100, 'application/pdf')]);
    expect(state().documents.map((d) => [d.filename, d.indexStatus])).toEqual([
      ['Peça.pdf', 'registered'],
      ['a.pdf', 'indexed'],
    ]);
    // The viewer shows the document whose preview it was given, not the first one in its place.
    expect(state().documents.find((d) => d.id === state().selectedDocumentId)?.filename).toBe('Peça.pdf');
  });

  it('replaces a reindexed document, and says so when reindexing or loading fails', async () => {
    workspace();
    fakes.service.state.documents = [
      { id: 'doc-a', filename: 'a.pdf', contentType: '', sizeBytes: 1, indexStatus: 'index_failed', failureCode: 'parse_failed', acquiredAt: null, createdAt: '2026-01-01T00:00:00Z' },
    ];
    await state().loadDocuments();
    await state().reindexDocument('doc-a');
    expect(state().documents[0]).toMatchObject({ indexStatus: 'registered', failureCode: null });
    await state().reindexDocument('doc-missing');
    expect(state().documentsError).toBe(DOCUMENT_TEXTS.reindexFailed);
    fakes.service.answer('listDocuments', { status: 500, body: { code: 'internal', message: 'x' } });
    await state().loadDocuments();
    expect(state().documentsError).toBe(DOCUMENT_TEXTS.loadFailed);
    expect(state().documentsLoading).toBe(false);
    fakes.service.answer('listDocuments', { status: 401, body: { code: 'unauthenticated', message: 'x' } });
    store.setState({ documentsError: null });
    await state().loadDocuments();
    expect(expired).toBe(1);
    expect(state().documentsError).toBeNull();
  });
});
