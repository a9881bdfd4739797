// Uploads and case documents: the one implementation every screen that sends or opens files goes through.
//
// - `sharedUploader().upload({ caseId, file, onProgress, signal })` / `.uploadOffice(…)`: credential, bytes to the
//   storage, confirmation; failures are `UploadRefusedError` (message for the user) or `ApiError`, and
//   `uploadErrorText(error)` gives the line to show.
// - `sendToStorage({ url, headers, file, method, onProgress, failedText })`: the middle step alone, with the address
//   check, for uploads whose credential and confirmation are their own (the settings' photo and logo).
// - `openSignedUrl(url, serviceBaseUrl)`: a signed address to the user's browser, never the window.
//
// The workspace store's documents side (stores/documents-slice.ts) sends and opens its files through these.
import { appServices } from '../service/app-services';
import { DocumentUploader } from './uploader';

export {
  MAX_IMAGE_BYTES,
  MAX_SIZE_BYTES,
  UPLOAD_TEXTS,
  UPLOAD_TYPES,
  UploadRefusedError,
  checkUploadFile,
  extensionOf,
  indexFailedText,
  indexFailureReason,
  isImageFile,
  uploadErrorText,
} from './rules';
export { checkUploadAddress, sendToStorage, type StorageUpload, type TransferProgress } from './transfer';
export { DocumentUploader, type UploadRequest } from './uploader';
export { openSignedUrl } from './signed-links';

let shared: DocumentUploader | undefined;

/** The page's uploader, over the page's service client. */
export function sharedUploader(): DocumentUploader {
  if (!shared) {
    const services = appServices();
    shared = new DocumentUploader(services.api, { serviceBaseUrl: () => services.config.apiBaseUrl });
  }
  return shared;
}
