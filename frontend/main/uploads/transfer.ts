// The middle step of every upload: the file's bytes go straight to the address the service's credential names,
// with exactly the credential's headers, under a time limit, reporting progress. The address is checked first:
// it must be a URL, must not be an address inside the service's own cluster, and must be https (development and
// test builds also take plain http to this computer or to the service's own address, where their fakes live).
import { isAcceptableGivenUrl } from '../host';
import { TRANSFER_LIMIT_MS, UPLOAD_TEXTS, UploadRefusedError } from './rules';

export interface TransferProgress {
  loaded: number;
  total: number;
}

export interface TransferRequest {
  method: string;
  url: string;
  headers: Readonly<Record<string, string>>;
  body: Blob;
  onProgress?: (progress: TransferProgress) => void;
}

/** Why a transfer ended without an answer. */
export type TransferFailure = 'network' | 'aborted';

export class TransferError extends Error {
  constructor(readonly failure: TransferFailure) {
    super(`transfer ${failure}`);
  }
}

/**
 * Sends one request and resolves with the HTTP status; rejects with a TransferError when no answer came. `abort`
 * ends it at once (the time limit and the caller's signal both use it).
 */
export type Transfer = (request: TransferRequest, abort: AbortSignal) => Promise<number>;

/**
 * The page's transfer: XMLHttpRequest, the one browser interface that reports the progress of a request's body.
 * The body goes as a blob without a type, so the browser adds no Content-Type of its own: only the credential's
 * headers are set.
 */
export const xhrTransfer: Transfer = (request, abort) =>
  new Promise<number>((resolve, reject) => {
    if (abort.aborted) {
      reject(new TransferError('aborted'));
      return;
    }
    const xhr = new XMLHttpRequest();
    const onAbort = () => xhr.abort();
    const finish = (settle: () => void) => {
      abort.removeEventListener('abort', onAbort);
      settle();
    };
    xhr.open(request.method, request.url);
    for (const [name, value] of Object.entries(request.headers)) xhr.setRequestHeader(name, value);
    if (request.onProgress) {
      const report = request.onProgress;
      xhr.upload.onprogress = (event) => {
        if (event.lengthComputable) report({ loaded: event.loaded, total: event.total });
      };
    }
    xhr.onload = () => finish(() => resolve(xhr.status));
    xhr.onerror = () => finish(() => reject(new TransferError('network')));
    xhr.onabort = () => finish(() => reject(new TransferError('aborted')));
    abort.addEventListener('abort', onAbort);
    xhr.send(request.body.slice(0, request.body.size, ''));
  });

const CLUSTER_SUFFIXES = ['.svc.cluster.local', '.cluster.local'];

/**
 * Refuses an upload address the page must not send to; `serviceBaseUrl` is the service's address, whose origin
 * counts as the service's own.
 */
export function checkUploadAddress(address: string, serviceBaseUrl?: string | null): void {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new UploadRefusedError(UPLOAD_TEXTS.invalidAddress);
  }
  const host = url.hostname.toLowerCase().replace(/\.$/, '');
  if (CLUSTER_SUFFIXES.some((suffix) => host.endsWith(suffix))) throw new UploadRefusedError(UPLOAD_TEXTS.internalAddress);
  let serviceOrigin: string | null = null;
  try {
    serviceOrigin = serviceBaseUrl ? new URL(serviceBaseUrl).origin : null;
  } catch {
    serviceOrigin = null;
  }
  if (!isAcceptableGivenUrl(address, { serviceOrigin })) throw new UploadRefusedError(UPLOAD_TEXTS.insecureAddress);
}

export interface StorageUpload {
  url: string;
  headers: Readonly<Record<string, string>>;
  file: Blob;
  /** "PUT" unless the credential names another. */
  method?: string;
  onProgress?: (progress: TransferProgress) => void;
  signal?: AbortSignal;
  /** The service's address, for the address check. */
  serviceBaseUrl?: string | null;
  /** The text of an answer outside 200–299; the settings' pictures have their own. */
  failedText?: string;
  transfer?: Transfer;
  limitMs?: number;
  timers?: { setTimeout(callback: () => void, ms: number): unknown; clearTimeout(handle: unknown): void };
}

const realTimers = {
  setTimeout: (callback: () => void, ms: number): unknown => setTimeout(callback, ms),
  clearTimeout: (handle: unknown): void => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Checks the address and sends the file to it. Every way it can fail ends in an UploadRefusedError whose message
 * is the text to show.
 */
export async function sendToStorage(upload: StorageUpload): Promise<void> {
  checkUploadAddress(upload.url, upload.serviceBaseUrl);
  const timers = upload.timers ?? realTimers;
  const controller = new AbortController();
  let timedOut = false;
  const timer = timers.setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, upload.limitMs ?? TRANSFER_LIMIT_MS);
  const onCallerAbort = () => controller.abort();
  if (upload.signal?.aborted) controller.abort();
  upload.signal?.addEventListener('abort', onCallerAbort);
  let status: number;
  try {
    status = await (upload.transfer ?? xhrTransfer)(
      {
        method: upload.method ?? 'PUT',
        url: upload.url,
        headers: upload.headers,
        body: upload.file,
        onProgress: upload.onProgress,
      },
      controller.signal,
    );
  } catch (error) {
    if (timedOut) throw new UploadRefusedError(UPLOAD_TEXTS.transferTimedOut);
    if (controller.signal.aborted) throw new UploadRefusedError(UPLOAD_TEXTS.cancelled);
    console.error('storage transfer failed', error);
    throw new UploadRefusedError(UPLOAD_TEXTS.transferInterrupted);
  } finally {
    timers.clearTimeout(timer);
    upload.signal?.removeEventListener('abort', onCallerAbort);
  }
  if (status < 200 || status > 299) throw new UploadRefusedError(upload.failedText ?? UPLOAD_TEXTS.transferFailed);
}
