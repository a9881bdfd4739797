// How every page talks to the Quillmora service over REST: the headers in their fixed order, one time limit per
// request, and the JSON error model. The gate panel and the main page both send through `createRequester`, so the
// rules live here once.

export type JsonObject = Record<string, unknown>;

/** A non-2xx answer of the service, or a failed raw transfer (status 0). */
export class ApiError extends Error {
  override readonly name = 'ApiError';

  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }

  get isUnauthenticated(): boolean {
    return this.status === 401;
  }
}

export const UNUSABLE_ANSWER_TEXT = 'O serviço respondeu de um jeito que o Quillmora não consegue usar.';

/**
 * An answer the pages cannot use: a body without the shape the service's description gives it, or a redirect. Not
 * an ApiError, so screens show their own failure text rather than a message the service never sent; where a screen
 * shows a failure's own words, they are these Portuguese ones, and what was wrong goes to the console as the cause.
 */
export class UnusableAnswerError extends Error {
  override readonly name = 'UnusableAnswerError';

  constructor(readonly detail: string) {
    super(UNUSABLE_ANSWER_TEXT, { cause: detail });
  }
}

/** The service's own message for a refusal it answered; `otherwise` for any other failure (no answer, a fault). */
export const serviceMessageOr = (error: unknown, otherwise: string): string =>
  error instanceof ApiError ? error.message : otherwise;

/** The body as a JSON object; a body that is empty, not JSON, or JSON but not an object counts as {}. */
export async function readJsonObject(response: Response): Promise<JsonObject> {
  try {
    const parsed: unknown = JSON.parse(await response.text());
    return typeof parsed === 'object' && parsed !== null ? (parsed as JsonObject) : {};
  } catch {
    return {};
  }
}

/** The service's own code and message when the body carries them as texts, else "http_{status}" / "HTTP {status}". */
export function apiErrorOf(status: number, body: JsonObject): ApiError {
  return new ApiError(
    status,
    typeof body.code === 'string' ? body.code : `http_${status}`,
    typeof body.message === 'string' ? body.message : `HTTP ${status}`,
  );
}

export const isSuccess = (status: number): boolean => status >= 200 && status <= 299;

/**
 * Requests to the service never follow a redirect: one to another origin would take the request (its headers, its
 * body) there and hand that origin's answer to the page as the service's. A browser gives such an answer opaque,
 * with status 0; other fetch implementations give the redirect itself.
 */
export const NO_REDIRECTS = { redirect: 'manual' } as const satisfies globalThis.RequestInit;

/** A redirect answered to a request made with NO_REDIRECTS; the page treats it as a failed request. */
export function refuseRedirect(response: Response): void {
  if (response.type === 'opaqueredirect' || (response.status >= 300 && response.status <= 399)) {
    throw new UnusableAnswerError('the service answered with a redirect, which is not followed');
  }
}

/** Time limits go through these, so a test can see which limit a request took and end it without waiting. */
export interface RequestTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realTimers: RequestTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface RequesterOptions {
  /** Read for every request, so a changed address override applies at once. */
  apiBaseUrl: () => string;
  appVersion: () => string | null;
  authorizationHeaders: () => Promise<Record<string, string>>;
  fetch?: typeof fetch;
  timers?: RequestTimers;
}

export interface RequestInit {
  method: 'GET' | 'POST' | 'PUT' | 'DELETE';
  /** A JSON text, or the multipart form of a file upload. */
  body?: string | FormData;
}

export const DEFAULT_LIMIT_MS = 15_000;

export type Requester = (path: string, init: RequestInit, limitMs?: number) => Promise<JsonObject>;

/** Runs `work` with an abort signal that fires after `limitMs`; the timer is cleared however `work` ends. */
export async function withTimeLimit<T>(
  timers: RequestTimers,
  limitMs: number,
  work: (signal: AbortSignal) => Promise<T>,
): Promise<T> {
  const controller = new AbortController();
  const timer = timers.setTimeout(() => controller.abort(), limitMs);
  try {
    return await work(controller.signal);
  } finally {
    timers.clearTimeout(timer);
  }
}

/**
 * The request procedure: Accept, then X-App-Version when one is stored, then Content-Type (also on requests without
 * a body, never on multipart, whose boundary the browser writes), then the authorization headers, awaited. A 2xx
 * answer gives its JSON body ({} when there is none); a redirect gives an UnusableAnswerError; any other gives an
 * ApiError. Aborts and network failures reach the caller as the transport's own errors; nothing is retried.
 */
export function createRequester(options: RequesterOptions): Requester {
  const send = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const timers = options.timers ?? realTimers;
  return (path, init, limitMs = DEFAULT_LIMIT_MS) =>
    withTimeLimit(timers, limitMs, async (signal) => {
      const headers: Record<string, string> = { Accept: 'application/json' };
      const version = options.appVersion();
      if (version) headers['X-App-Version'] = version;
      if (!(init.body instanceof FormData)) headers['Content-Type'] = 'application/json';
      Object.assign(headers, await options.authorizationHeaders());
      const response = await send(options.apiBaseUrl() + path, {
        method: init.method,
        body: init.body,
        headers,
        signal,
        ...NO_REDIRECTS,
      });
      refuseRedirect(response);
      const body = await readJsonObject(response);
      if (!isSuccess(response.status)) throw apiErrorOf(response.status, body);
      return body;
    });
}
