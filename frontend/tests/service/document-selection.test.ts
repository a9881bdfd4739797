// @vitest-environment node
// The documents screen's selection and list against the fake service when answers come back out of order: a late
// preview address or structure of an earlier selection must not blank or unflag the one now selected, and a list read
// begun before the service took a document must not put back what it knew then.
import { beforeEach, describe, expect, it } from 'vitest';
import type { CaseDocument } from '../../shared/service-surface';
import { ApiClient } from '../../main/service/api-client';
import { ChatSocket } from '../../main/service/chat-socket';
import { createWorkspaceStore, type WorkspaceStore } from '../../main/stores/workspace-store';
import type { ServiceReply } from '../pages/harness/fake-service';
import type { OperationRequest } from '../pages/harness/fake-service-state';
import { heldOnce } from '../pages/harness/late-answers';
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

  it('keeps a document selected again when its first selection’s preview refusal and structure come last', async () => {
    const held = heldAnswers();
    const asked = new Map<string, number>();
    const holdEach =
      <R extends { params: { documentId: string } }, A>(operation: string, answer: (request: R, turn: number) => A | Promise<A>) =>
      async (request: R): Promise<A> => {
        const key = `${operation}:${request.params.documentId}`;
        const turn = (asked.get(key) ?? 0) + 1;
        asked.set(key, turn);
        await held.held(`${key}#${turn}`);
        return answer(request, turn);
      };
    const sign = fakes.service.state.handlers.requestDownloadCredential;
    fakes.service.answer(
      'requestDownloadCredential',
      holdEach('preview', async (request: OperationRequest<'requestDownloadCredential'>, turn): Promise<ServiceReply | { downloadUrl: string }> =>
        turn === 1 && request.params.documentId === 'doc-a' ? { status: 503, body: { code: 'unavailable', message: 'x' } } : sign(request),
      ),
    );
    fakes.service.answer(
      'getDocumentStructure',
      holdEach('structure', (_request: OperationRequest<'getDocumentStructure'>, turn) => ({ chunks: turn, pages: null, outline: [] })),
    );
    state().selectDocument('doc-a');
    state().selectDocument('doc-b');
    state().selectDocument('doc-a');
    await held.release('preview:doc-a#2');
    await held.release('structure:doc-a#2');
    await waitFor(() => !state().documentPreviewLoading && !state().documentStructureLoading);
    for (const late of ['preview:doc-a#1', 'structure:doc-a#1', 'preview:doc-b#1', 'structure:doc-b#1']) await held.release(late);
    await state().loadDocuments();
    expect(state().documentPreviewUrl).toBe(`${fakes.service.state.publicOrigin}/storage/download/doc-a`);
    expect(state().documentStructure?.chunks).toBe(2);
    expect([state().documentPreviewLoading, state().documentStructureLoading]).toEqual([false, false]);
  });

  it('keeps a reindexed document as the service took it when a list read begun before answers last', async () => {
    fakes.service.state.documents = [{ ...document('doc-a'), indexStatus: 'index_failed', failureCode: 'parse_failed' }, document('doc-b')];
    await state().loadDocuments();
    const list = heldOnce(fakes.service.state.handlers.listDocuments);
    fakes.service.answer('listDocuments', list.route);
    const opened = list.hold();
    const late = state().loadDocuments();
    await waitFor(() => fakes.service.requestsOf('listDocuments').length === 2);
    await state().reindexDocument('doc-a');
    opened.open();
    await late;
    expect(state().documents.map((d) => [d.id, d.indexStatus, d.failureCode])).toEqual([
      ['doc-a', 'registered', null],
      ['doc-b', 'indexed', null],
    ]);
    expect(state().documentsError).toBeNull();
  });
});
