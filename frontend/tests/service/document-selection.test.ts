// @vitest-environment node
// The documents screen's selection against the fake service when answers come back out of order: a late preview
// address or structure of a document the user has left must not blank or unflag the one now selected.
import { beforeEach, describe, expect, it } from 'vitest';
import type { CaseDocument } from '../../shared/service-surface';
import { ApiClient } from '../../main/service/api-client';
import { ChatSocket } from '../../main/service/chat-socket';
import { createWorkspaceStore, type WorkspaceStore } from '../../main/stores/workspace-store';
import { immediateFrames, useFakes, waitFor, type Fakes, type TestSession } from './support';

let fakes: Fakes;
let session: TestSession;
const context = useFakes();
beforeEach(() => {
  ({ fakes, session } = context);
});

const document = (id: string): CaseDocument => ({
  id,
  filename: `${id}.pdf`,
  contentType: 'application/pdf',
  sizeBytes: 1,
  indexStatus: 'indexed',
  failureCode: null,
  acquiredAt: null,
  createdAt: '2026-01-01T00:00:00Z',
});

/** Answers held per document until the test lets them go, in the order it chooses. */
function heldAnswers() {
  const releases = new Map<string, () => void>();
  const held = (id: string) => new Promise<void>((resolve) => releases.set(id, resolve));
  const release = async (id: string) => {
    await waitFor(() => releases.has(id));
    releases.get(id)?.();
  };
  return { held, release };
}

describe('selecting documents while answers are on their way', () => {
  let store: WorkspaceStore;
  const state = () => store.getState();

  beforeEach(() => {
    const api = new ApiClient({ apiBaseUrl: () => fakes.service.origin, authorizationHeaders: () => session.authorizationHeaders() });
    store = createWorkspaceStore({
      api,
      chat: new ChatSocket({ apiBaseUrl: () => fakes.service.origin, chatAuthPayload: () => session.chatAuthPayload() }),
      expireSession: () => {},
      frames: immediateFrames,
      serviceBaseUrl: () => fakes.service.origin,
      log: () => {},
    });
    fakes.service.state.documents = [document('doc-a'), document('doc-b')];
  });

  it('keeps the newer document’s preview address when the older one’s is signed last', async () => {
    const previews = heldAnswers();
    const sign = fakes.service.state.handlers.requestDownloadCredential;
    fakes.service.answer('requestDownloadCredential', async (request) => {
      await previews.held(request.params.documentId);
      return sign(request);
    });
    state().selectDocument('doc-a');
    state().selectDocument('doc-b');
    await previews.release('doc-b');
    await waitFor(() => state().documentPreviewUrl !== null);
    await previews.release('doc-a');
    // A round trip after the late answer was sent: by its end the page has had that answer.
    await state().loadDocuments();
    expect(state().selectedDocumentId).toBe('doc-b');
    expect(state().documentPreviewUrl).toBe(`${fakes.service.state.publicOrigin}/storage/download/doc-b`);
    expect(state().documentPreviewLoading).toBe(false);
  });

  it('keeps the newer document loading while the older one’s structure arrives, then shows its own', async () => {
    const structures = heldAnswers();
    fakes.service.answer('getDocumentStructure', async (request) => {
      await structures.held(request.params.documentId);
      return { chunks: request.params.documentId === 'doc-a' ? 111 : 7, pages: null, outline: [] };
    });
    state().selectDocument('doc-a');
    state().selectDocument('doc-b');
    await structures.release('doc-a');
    await state().loadDocuments();
    expect(state().documentStructureLoading).toBe(true);
    expect(state().documentStructure).toBeNull();
    await structures.release('doc-b');
    await waitFor(() => !state().documentStructureLoading);
    expect(state().documentStructure?.chunks).toBe(7);
  });

  it('clears both loading flags when the selection is emptied', async () => {
    const previews = heldAnswers();
    fakes.service.answer('requestDownloadCredential', async (request) => {
      await previews.held(request.params.documentId);
      return { downloadUrl: `${fakes.service.state.publicOrigin}/storage/download/${request.params.documentId}` };
    });
    state().selectDocument('doc-a');
    expect(state().documentPreviewLoading).toBe(true);
    state().selectDocument(null);
    expect(state().documentPreviewLoading).toBe(false);
    expect(state().documentStructureLoading).toBe(false);
    await previews.release('doc-a');
    await state().loadDocuments();
    expect(state().documentPreviewUrl).toBeNull();
  });

  it('shows the newest list when an older read of it answers last', async () => {
    const lists = heldAnswers();
    let reads = 0;
    fakes.service.answer('listDocuments', async () => {
      const read = `read-${++reads}`;
      const documents = [...fakes.service.state.documents];
      await lists.held(read);
      return { documents };
    });
    const older = state().loadDocuments();
    await waitFor(() => reads === 1);
    fakes.service.state.documents = [document('doc-c'), ...fakes.service.state.documents];
    const newer = state().loadDocuments();
    await lists.release('read-2');
    await newer;
    await lists.release('read-1');
    await older;
    expect(state().documents.map((d) => d.id)).toEqual(['doc-c', 'doc-a', 'doc-b']);
    expect(state().documentsLoading).toBe(false);
  });
});
