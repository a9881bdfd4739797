// The three steps of an upload: a credential from the service, the bytes straight to the storage it names, and the
// confirmation after which the service registers the document and indexes it in the background.
import type { CaseDocument, OfficeDocument, UploadCredential } from '../../shared/service-surface';
import type { ApiClient } from '../service/api-client';
import { checkUploadFile } from './rules';
import { sendToStorage, type StorageUpload, type TransferProgress } from './transfer';

export interface UploadRequest {
  file: File;
  onProgress?: (progress: TransferProgress) => void;
  signal?: AbortSignal;
  /** Meeting minutes and documents sent for signature may be Markdown (".md", ".markdown"); other uploads refuse it. */
  admitMarkdown?: boolean;
}

export type UploaderApi = Pick<
  ApiClient,
  'requestUploadCredential' | 'confirmDocument' | 'requestOfficeUploadCredential' | 'confirmOfficeDocument'
>;

export interface UploaderOptions {
  /** The service's address, read at each upload: its origin counts as the service's own for the address check. */
  serviceBaseUrl?: () => string;
  /** How the bytes travel and how long they may take; the page's own unless a test says otherwise. */
  transfer?: StorageUpload['transfer'];
  limitMs?: number;
  timers?: StorageUpload['timers'];
}

export class DocumentUploader {
  constructor(
    private readonly api: UploaderApi,
    private readonly options: UploaderOptions = {},
  ) {}

  /** Uploads a file into a case; resolves with the confirmed document. Failures are UploadRefusedError or ApiError. */
  upload(request: UploadRequest & { caseId: string }): Promise<CaseDocument> {
    return this.#run(
      request,
      (file) => this.api.requestUploadCredential(request.caseId, file),
      (documentId) => this.api.confirmDocument(request.caseId, documentId),
    );
  }

  /** Uploads a file into the office's own documents (the ones sent for signature). */
  uploadOffice(request: UploadRequest): Promise<OfficeDocument> {
    return this.#run(
      request,
      (file) => this.api.requestOfficeUploadCredential(file),
      (documentId) => this.api.confirmOfficeDocument(documentId),
    );
  }

  async #run<T>(
    request: UploadRequest,
    credential: (file: { filename: string; sizeBytes: number; contentType?: string }) => Promise<UploadCredential>,
    confirm: (documentId: string) => Promise<T>,
  ): Promise<T> {
    const { file } = request;
    checkUploadFile(file, { admitMarkdown: request.admitMarkdown });
    const given = await credential({
      filename: file.name,
      sizeBytes: file.size,
      ...(file.type ? { contentType: file.type } : {}),
    });
    await sendToStorage({
      url: given.uploadUrl,
      headers: given.headers ?? {},
      file,
      onProgress: request.onProgress,
      signal: request.signal,
      serviceBaseUrl: this.options.serviceBaseUrl?.(),
      transfer: this.options.transfer,
      limitMs: this.options.limitMs,
      timers: this.options.timers,
    });
    return confirm(given.documentId);
  }
}
