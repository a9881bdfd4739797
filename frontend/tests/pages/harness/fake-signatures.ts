// The signatures side of the fake service: office documents seeded with stored bytes, so the page can fetch a
// document's content and send it for signature.
import type { OfficeDocument } from '../../../shared/service-surface';
import type { FakeServiceState } from './fake-service-state';

/** Adds an office document whose content the fake serves; answers the document. */
export function seedOfficeDocument(
  state: FakeServiceState,
  document: Partial<OfficeDocument> & Pick<OfficeDocument, 'id' | 'filename'>,
  bytes: Uint8Array = new Uint8Array(),
): OfficeDocument {
  const seeded: OfficeDocument = {
    sizeBytes: bytes.byteLength,
    acquiredAt: '2025-03-10T12:00:00Z',
    indexStatus: 'indexed',
    indexedAt: '2025-03-10T12:05:00Z',
    failureCode: null,
    ...document,
  };
  state.officeDocuments = [seeded, ...state.officeDocuments.filter((d) => d.id !== seeded.id)];
  state.storage.set(seeded.id, { bytes, contentType: 'application/octet-stream' });
  return seeded;
}
