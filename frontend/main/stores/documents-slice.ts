// The workspace store's documents side: the composer's attachments (uploaded as they are chosen, then followed
// through registration and indexing by socket events, and reconciled with the service's list on every connection),
// and the case's documents as the documents screen shows them: the list, the selection with its preview address
// and structure, the uploads in progress, opening and reindexing.
import type { StateCreator } from 'zustand/vanilla';
import { newestReads, writtenMeanwhile } from '../../shared/answer-order';
import type { CaseDocument, DocumentStructure } from '../../shared/service-surface';
import { acceptableGivenUrl } from '../host';
import type { ApiClient } from '../service/api-client';
import { endsSession } from '../service/unauthenticated';
import { MAX_IMAGE_BYTES, UPLOAD_TEXTS, indexFailedText, isImageFile, uploadErrorText } from '../uploads/rules';
import { openSignedUrl, type OpenOutside } from '../uploads/signed-links';
import type { DocumentUploader } from '../uploads/uploader';
import { PILOT_CASE_ID, localId, type ComposerAttachment } from './conversation-rules';

export const DOCUMENT_TEXTS = {
  loadFailed: 'Não foi possível carregar os documentos do caso agora.',
  openFailed: 'Não foi possível abrir o documento agora.',
  attachmentOpenFailed: 'Não foi possível abrir o anexo agora.',
  reindexFailed: 'Não foi possível reenviar o documento para indexação agora.',
} as const;

export interface DocumentUploadEntry {
  /** Local "up" id. */
  id: string;
  name: string;
  sizeBytes: number;
  /** 0 to 1. */
  progress: number;
  status: 'uploading' | 'failed';
  error?: string;
}

export interface DocumentsState {
  documents: CaseDocument[];
  documentsLoading: boolean;
  documentsError: string | null;
  selectedDocumentId: string | null;
  documentPreviewUrl: string | null;
  documentPreviewLoading: boolean;
  documentStructure: DocumentStructure | null;
  documentStructureLoading: boolean;
  /** Newest first. */
  documentUploads: DocumentUploadEntry[];

  attachFiles(files: readonly File[]): void;
  removeAttachment(id: string): void;
  loadDocuments(): Promise<void>;
  openDocument(id: string): Promise<void>;
  openAttachment(id: string): Promise<void>;
  selectDocument(id: string | null): void;
  loadDocumentStructure(id: string): Promise<void>;
  uploadDocuments(files: readonly File[]): Promise<void>;
  removeDocumentUpload(id: string): void;
  reindexDocument(id: string): Promise<void>;

  applyDocumentRegistered(documentId: string): void;
  applyDocumentIndexed(documentId: string): void;
  /** Without a message the attachment fails without a reason of its own, and the gate gives one. */
  applyDocumentIndexFailed(documentId: string, message?: string): void;
  /** Brings attachments still being read up to date with the service's list; run on every connection. */
  reconcileAttachments(): Promise<void>;
}

/** The conversation fields this side writes too: the attachments, and the error shown over the composer. */
interface SharedFields {
  attachments: ComposerAttachment[];
  submitError: string | null;
}

export type DocumentsApi = Pick<
  ApiClient,
  'listDocuments' | 'requestDownloadCredential' | 'getDocumentStructure' | 'reindexDocument'
>;

export interface DocumentsDeps {
  api: DocumentsApi;
  uploader: DocumentUploader;
  expireSession: () => void;
  /** The service's address: its origin counts as the service's own for signed addresses. */
  serviceBaseUrl?: () => string;
  open?: OpenOutside;
  random?: () => number;
  log?: (message: string, error?: unknown) => void;
}

type AttachmentStatus = ComposerAttachment['status'];

/** How many socket events about documents no attachment held yet are remembered (see `early` below). */
const EARLY_EVENTS_KEPT = 100;

export function documentsSlice<S extends DocumentsState & SharedFields>(deps: DocumentsDeps): StateCreator<S, [], [], DocumentsState> {
  const log = deps.log ?? ((message: string, error?: unknown) => console.error(message, error));
  const random = deps.random ?? Math.random;

  return (set, get) => {
    const patch = (partial: Partial<DocumentsState & SharedFields>) => set(partial as Partial<S>);
    /**
     * The service may register or index a document before the answer to its confirmation arrives; such an event
     * names a document no attachment holds yet. It is kept here and applied when the confirmation comes back.
     */
    const early = new Map<string, { status: AttachmentStatus; error?: string }>();

    // Reads overlap (each upload, attachment and reconnection asks for the list; a selection asks for its preview
    // and structure): only the newest one's answer is shown. A document the service confirmed after a list read began
    // (uploaded or sent to be indexed again) is not in that read's answer, or is there as it was before.
    const listReads = newestReads();
    const previewReads = newestReads();
    const structureReads = newestReads();
    const confirmed = writtenMeanwhile<CaseDocument>();
    const confirm = (document: CaseDocument) => {
      confirmed.note(document);
      const documents = get().documents;
      patch({
        documents: documents.some((d) => d.id === document.id)
          ? documents.map((d) => (d.id === document.id ? document : d))
          : [document, ...documents],
      });
    };

    /** A failure that ends the session needs nothing more; any other is logged. Answers whether to go on. */
    const failed = (message: string, error: unknown): boolean => {
      if (endsSession(error, deps.expireSession)) return false;
      log(message, error);
      return true;
    };

    const changeAttachment = (id: string, change: Partial<ComposerAttachment>) =>
      patch({ attachments: get().attachments.map((a) => (a.id === id ? { ...a, ...change } : a)) });

    /** The first attachment holding the document takes the new status; an unknown document is remembered. */
    const documentEvent = (documentId: string, status: AttachmentStatus, error?: string) => {
      const target = get().attachments.find((a) => a.documentId === documentId);
      if (!target) {
        early.delete(documentId);
        early.set(documentId, { status, error });
        if (early.size > EARLY_EVENTS_KEPT) early.delete(early.keys().next().value as string);
        return;
      }
      changeAttachment(target.id, status === 'failed' ? { status, error } : { status });
    };

    const uploadAttachment = async (attachment: ComposerAttachment, file: File) => {
      try {
        const document = await deps.uploader.upload({
          caseId: PILOT_CASE_ID,
          file,
          onProgress: ({ loaded, total }) => changeAttachment(attachment.id, { progress: total > 0 ? loaded / total : 0 }),
        });
        const seen = early.get(document.id);
        early.delete(document.id);
        let after: Partial<ComposerAttachment> = { status: 'registered' };
        if (seen) after = seen.status === 'failed' ? { status: 'failed', error: seen.error } : { status: seen.status };
        else if (document.indexStatus === 'indexed') after = { status: 'indexed' };
        else if (document.indexStatus === 'index_failed')
          after = { status: 'failed', error: indexFailedText(attachment.name, document.failureCode) };
        changeAttachment(attachment.id, { ...after, progress: 1, documentId: document.id });
        void get().loadDocuments();
      } catch (error) {
        if (!endsSession(error, deps.expireSession)) log('attachment upload failed', error);
        changeAttachment(attachment.id, { status: 'failed', error: uploadErrorText(error) });
      }
    };

    const signedAddress = async (documentId: string): Promise<string> =>
      (await deps.api.requestDownloadCredential(PILOT_CASE_ID, documentId)).downloadUrl;

    const openSigned = async (documentId: string) =>
      openSignedUrl(await signedAddress(documentId), deps.serviceBaseUrl?.(), deps.open);

    return {
      documents: [],
      documentsLoading: false,
      documentsError: null,
      selectedDocumentId: null,
      documentPreviewUrl: null,
      documentPreviewLoading: false,
      documentStructure: null,
      documentStructureLoading: false,
      documentUploads: [],

      attachFiles: (files) => {
        if (files.length === 0) return;
        const added = files.map((file): ComposerAttachment => {
          const kind = isImageFile(file) ? 'image' : 'document';
          const base = { id: localId('att', random), name: file.name, sizeBytes: file.size, kind, progress: 0 } as const;
          if (kind === 'image' && file.size >= MAX_IMAGE_BYTES) {
            return { ...base, status: 'failed', error: UPLOAD_TEXTS.imageTooLarge };
          }
          return { ...base, status: 'uploading' };
        });
        patch({ attachments: [...get().attachments, ...added], submitError: null });
        added.forEach((attachment, index) => {
          if (attachment.status !== 'uploading') return;
          // The upload holds its file until it ends; removing the attachment lets it finish unseen.
          void uploadAttachment(attachment, files[index] as File);
        });
      },

      removeAttachment: (id) => {
        patch({ attachments: get().attachments.filter((a) => a.id !== id) });
      },

      applyDocumentRegistered: (documentId) => documentEvent(documentId, 'registered'),
      applyDocumentIndexed: (documentId) => documentEvent(documentId, 'indexed'),
      applyDocumentIndexFailed: (documentId, message) => documentEvent(documentId, 'failed', message),

      reconcileAttachments: async () => {
        const reading = get().attachments.filter((a) => a.documentId && a.status === 'registered');
        if (reading.length === 0) return;
        let listed: CaseDocument[];
        try {
          listed = await deps.api.listDocuments(PILOT_CASE_ID);
        } catch (error) {
          failed('reconciling attachments failed', error);
          return;
        }
        const byId = new Map(listed.map((d) => [d.id, d]));
        const readingIds = new Set(reading.map((a) => a.id));
        patch({
          attachments: get().attachments.map((a) => {
            const document = readingIds.has(a.id) && a.status === 'registered' ? byId.get(a.documentId ?? '') : undefined;
            if (document?.indexStatus === 'indexed') return { ...a, status: 'indexed' };
            if (document?.indexStatus === 'index_failed') {
              return { ...a, status: 'failed', error: indexFailedText(a.name, document.failureCode) };
            }
            return a;
          }),
        });
      },

      loadDocuments: async () => {
        const newest = listReads();
        const merge = confirmed.begin();
        patch({ documentsLoading: true, documentsError: null });
        try {
          const documents = await deps.api.listDocuments(PILOT_CASE_ID);
          if (newest()) patch({ documents: merge(documents), documentsLoading: false });
        } catch (error) {
          const goOn = failed('loading documents failed', error);
          if (!newest()) return;
          patch({ documentsLoading: false, ...(goOn ? { documentsError: DOCUMENT_TEXTS.loadFailed } : {}) });
        }
      },

      selectDocument: (id) => {
        patch({
          selectedDocumentId: id,
          documentPreviewUrl: null,
          documentPreviewLoading: false,
          documentStructure: null,
          documentStructureLoading: false,
          documentsError: null,
        });
        // Even an emptied selection drops the answers still on their way.
        const newest = previewReads();
        if (id === null) {
          structureReads();
          return;
        }
        void get().loadDocumentStructure(id);
        void (async () => {
          patch({ documentPreviewLoading: true });
          let usable: string | null = null;
          try {
            usable = acceptableGivenUrl(await signedAddress(id), deps.serviceBaseUrl?.());
            if (usable === null) log('signing the document preview failed', new Error('refused preview address'));
          } catch (error) {
            failed('signing the document preview failed', error);
          }
          // A late answer for an earlier selection changes nothing, not even when the same document was selected
          // again since: not the newer one's address, nor its loading flag.
          if (newest()) patch({ documentPreviewUrl: usable, documentPreviewLoading: false });
        })();
      },

      loadDocumentStructure: async (id) => {
        const newest = structureReads();
        patch({ documentStructureLoading: true });
        let structure: DocumentStructure | null = null;
        try {
          structure = await deps.api.getDocumentStructure(PILOT_CASE_ID, id);
        } catch (error) {
          failed('loading the document structure failed', error);
        }
        if (!newest() || get().selectedDocumentId !== id) return;
        patch({ documentStructureLoading: false, ...(structure ? { documentStructure: structure } : {}) });
      },

      openDocument: async (id) => {
        try {
          await openSigned(id);
        } catch (error) {
          if (failed('opening document failed', error)) patch({ documentsError: DOCUMENT_TEXTS.openFailed });
        }
      },

      openAttachment: async (id) => {
        try {
          await openSigned(id);
        } catch (error) {
          if (failed('opening attachment failed', error)) patch({ submitError: DOCUMENT_TEXTS.attachmentOpenFailed });
        }
      },

      uploadDocuments: async (files) => {
        const entries = files.map(
          (file): DocumentUploadEntry => ({
            id: localId('up', random),
            name: file.name,
            sizeBytes: file.size,
            progress: 0,
            status: 'uploading',
          }),
        );
        if (entries.length === 0) return;
        patch({ documentUploads: [...entries, ...get().documentUploads], documentsError: null });
        const change = (id: string, update: Partial<DocumentUploadEntry>) =>
          patch({ documentUploads: get().documentUploads.map((u) => (u.id === id ? { ...u, ...update } : u)) });
        await Promise.all(
          entries.map(async (entry, index) => {
            const file = files[index] as File;
            try {
              const document = await deps.uploader.upload({
                caseId: PILOT_CASE_ID,
                file,
                onProgress: ({ loaded, total }) => change(entry.id, { progress: total > 0 ? loaded / total : 0 }),
              });
              patch({ documentUploads: get().documentUploads.filter((u) => u.id !== entry.id) });
              // Listed at once: a list read that fails or began before the confirmation must not lose it.
              confirm(document);
              await get().loadDocuments();
              get().selectDocument(document.id);
            } catch (error) {
              if (!endsSession(error, deps.expireSession)) log('document upload failed', error);
              change(entry.id, { status: 'failed', error: uploadErrorText(error) });
            }
          }),
        );
      },

      removeDocumentUpload: (id) => {
        patch({ documentUploads: get().documentUploads.filter((u) => u.id !== id) });
      },

      reindexDocument: async (id) => {
        try {
          confirm(await deps.api.reindexDocument(PILOT_CASE_ID, id));
        } catch (error) {
          if (failed('reindexing failed', error)) patch({ documentsError: DOCUMENT_TEXTS.reindexFailed });
        }
      },
    };
  };
}
