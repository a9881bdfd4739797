// The panel's own small client for the two service reads it makes. It follows the main page's request rules
// (header order, JSON error model, a time limit per request) without pulling the main page's client into the panel.

/** A non-2xx answer of the service. */
export class ServiceError extends Error {
  override readonly name = 'ServiceError';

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

export interface Organization {
  name: string | null;
  id: string | null;
  organizationId: string | null;
  createdBy: string | null;
}

export interface ProcessRole {
  label: string | null;
  pole: string | null;
}

export interface ProcessParty {
  name: string | null;
  document: string | null;
  roles: ProcessRole[] | null;
  lawyers: string[] | null;
}

export interface ProcessMovement {
  date: string | null;
  type: string | null;
  content: string | null;
  sourceName: string | null;
}

export interface ProcessRecord {
  cnj: string | null;
  court: string | null;
  courtUnit: string | null;
  state: string | null;
  activePoleTitle: string | null;
  passivePoleTitle: string | null;
  lastMovementDate: string | null;
  movementCount: number | null;
  parties: ProcessParty[] | null;
  movements: ProcessMovement[] | null;
}

export const ORGANIZATION_LIMIT_MS = 15_000;
export const LOOKUP_LIMIT_MS = 90_000;

export interface ServiceClientOptions {
  /** Read for every request, so a changed address override applies at once. */
  apiBaseUrl: () => string;
  appVersion: () => string | null;
  authorizationHeaders: () => Promise<Record<string, string>>;
  fetch?: typeof fetch;
}

export interface ServiceClient {
  currentOrganization(): Promise<Organization>;
  /** The number goes out exactly as the user typed it; the service is the judge of its form. */
  lookupProcess(cnj: string): Promise<ProcessRecord>;
}

type JsonObject = Record<string, unknown>;

async function readBody(response: Response): Promise<JsonObject> {
  try {
    const parsed: unknown = JSON.parse(await response.text());
    return typeof parsed === 'object' && parsed !== null ? (parsed as JsonObject) : {};
  } catch {
    return {};
  }
}

export function createServiceClient(options: ServiceClientOptions): ServiceClient {
  const send = options.fetch ?? ((input, init) => globalThis.fetch(input, init));

  async function request(path: string, init: { method: string; body?: string }, limitMs: number): Promise<JsonObject> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), limitMs);
    try {
      const headers: Record<string, string> = { Accept: 'application/json' };
      const version = options.appVersion();
      if (version) headers['X-App-Version'] = version;
      headers['Content-Type'] = 'application/json';
      Object.assign(headers, await options.authorizationHeaders());
      const response = await send(options.apiBaseUrl() + path, { ...init, headers, signal: controller.signal });
      const body = await readBody(response);
      if (response.status < 200 || response.status > 299) {
        throw new ServiceError(
          response.status,
          typeof body.code === 'string' ? body.code : `http_${response.status}`,
          typeof body.message === 'string' ? body.message : `HTTP ${response.status}`,
        );
      }
      return body;
    } finally {
      clearTimeout(timer);
    }
  }

  return {
    currentOrganization: async () =>
      (await request('/organizations/current', { method: 'GET' }, ORGANIZATION_LIMIT_MS)) as unknown as Organization,
    lookupProcess: async (cnj) =>
      (await request(
        '/processes/lookup',
        { method: 'POST', body: JSON.stringify({ cnj }) },
        LOOKUP_LIMIT_MS,
      )) as unknown as ProcessRecord,
  };
}
