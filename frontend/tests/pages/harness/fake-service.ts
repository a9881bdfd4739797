// A fake of the Quillmora service for page tests: the health and version endpoints the sign-in page reads, and the
// two the gate panel reads. Routes answer from a table a scenario can change; requests are recorded with their
// headers. Authenticated routes accept only ID tokens the fake auth issued.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { FakeAuth } from './fake-auth';
import { CORS_HEADERS, listenOnLoopback, readBody, sendJson, type RunningServer } from './http';

export interface ServiceRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  /** The uid of a valid bearer token, else null. */
  uid: string | null;
}

export interface ServiceReply {
  status: number;
  /** JSON body; `text` sends a non-JSON body instead. */
  body?: unknown;
  text?: string;
  /** Wait before answering; Infinity never answers (for time limits). */
  delayMs?: number;
}

export type ServiceRoute = ServiceReply | ((request: ServiceRequest) => ServiceReply);

/** "GET /version", "POST /processes/lookup", … */
export type RouteKey = `${'GET' | 'POST' | 'PUT' | 'DELETE'} /${string}`;

const requireUser =
  (reply: (request: ServiceRequest & { uid: string }) => ServiceReply): ServiceRoute =>
  (request) =>
    request.uid === null
      ? { status: 401, body: { code: 'unauthenticated', message: 'Sessão inválida.' } }
      : reply(request as ServiceRequest & { uid: string });

/** What the service answers when a scenario says nothing else. */
export function defaultRoutes(): Map<RouteKey, ServiceRoute> {
  return new Map<RouteKey, ServiceRoute>([
    ['GET /health', { status: 200, body: { status: 'ok' } }],
    ['GET /version', { status: 404, body: { code: 'not_found', message: 'no version published' } }],
    [
      'GET /organizations/current',
      requireUser(({ uid }) => ({
        status: 200,
        body: { name: 'Escritório Teste', id: 'row-1', organizationId: 'org-1', createdBy: uid },
      })),
    ],
    [
      'POST /processes/lookup',
      requireUser(() => ({ status: 404, body: { code: 'process_not_found', message: 'Processo não encontrado.' } })),
    ],
  ]);
}

export class FakeService {
  readonly requests: ServiceRequest[] = [];
  #routes = defaultRoutes();
  #server: RunningServer | null = null;

  constructor(private readonly auth: FakeAuth | null = null) {}

  get origin(): string {
    if (!this.#server) throw new Error('the fake service is not running');
    return this.#server.origin;
  }

  async start(): Promise<this> {
    this.#server = await listenOnLoopback((request, response) => this.#handle(request, response));
    return this;
  }

  async stop(): Promise<void> {
    await this.#server?.close();
    this.#server = null;
  }

  reset(): void {
    this.#routes = defaultRoutes();
    this.requests.length = 0;
  }

  on(key: RouteKey, route: ServiceRoute): this {
    this.#routes.set(key, route);
    return this;
  }

  requestsTo(method: string, path: string): ServiceRequest[] {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  async #handle(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const url = new URL(request.url ?? '/', 'http://fake');
    const authorization = request.headers.authorization ?? '';
    const bearer = /^Bearer (.+)$/.exec(authorization)?.[1];
    const recorded: ServiceRequest = {
      method: request.method ?? 'GET',
      path: url.pathname,
      headers: request.headers,
      body: await readBody(request),
      uid: bearer && this.auth ? this.auth.verifyIdToken(bearer) : null,
    };
    this.requests.push(recorded);
    const route = this.#routes.get(`${recorded.method} ${recorded.path}` as RouteKey);
    const reply: ServiceReply = !route
      ? { status: 404, body: { code: 'not_found', message: 'Rota desconhecida.' } }
      : typeof route === 'function'
        ? route(recorded)
        : route;
    if (reply.delayMs === Infinity) return; // never answers; the client's time limit has to end it
    if (reply.delayMs) await new Promise((resolve) => setTimeout(resolve, reply.delayMs));
    if (reply.text !== undefined) {
      response.writeHead(reply.status, { ...CORS_HEADERS, 'Content-Type': 'text/html' }).end(reply.text);
    } else if (reply.body === undefined) {
      response.writeHead(reply.status, CORS_HEADERS).end();
    } else {
      sendJson(response, reply.status, reply.body);
    }
  }
}
