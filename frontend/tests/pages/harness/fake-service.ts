// A fake of the Quillmora service for page tests: every REST operation of the service surface (answered from
// FakeServiceState unless a scenario says otherwise), the health and version endpoints, the storage addresses the
// upload and download credentials name, the CORS preflight, and the chat socket (FakeChat) on the same port.
// Requests are recorded with their headers in the order they arrived. Operations accept only ID tokens the fake
// auth issued, so a missing, forged or expired token gets the service's 401.
import type { IncomingMessage, ServerResponse } from 'node:http';
import {
  OPERATIONS,
  type OperationName,
  type OperationSpec,
  type PathParams,
  type ResponseBodies,
} from '../../../shared/service-surface';
import type { FakeAuth } from './fake-auth';
import { FakeChat } from './fake-chat';
import { FakeError, FakeServiceState, type OperationRequest } from './fake-service-state';
import { applyKnowledgeRules } from './fake-knowledge';
import { CORS_HEADERS, listenOnLoopback, readBytes, sendJson, type RunningServer } from './http';

export { FakeError, FakeServiceState, PILOT_CASE, type OperationRequest } from './fake-service-state';
export { FakeChat, type Handshake, type ReceivedEvent } from './fake-chat';

export interface ServiceRequest {
  method: string;
  path: string;
  /** The query as sent, with its "?" ("" when none). */
  query: string;
  headers: Record<string, string | string[] | undefined>;
  /** Header names in the order they arrived, lower-cased. */
  headerOrder: string[];
  body: string;
  /** The uid of a valid bearer token, else null. */
  uid: string | null;
  /** The catalogue operation the request matched, if any. */
  operation: OperationName | null;
}

export interface ServiceReply {
  status: number;
  /** JSON body; `text` sends a non-JSON body instead, `bytes` raw bytes. */
  body?: unknown;
  text?: string;
  bytes?: Uint8Array;
  /** The type `bytes` are sent as (application/octet-stream unless given). */
  contentType?: string;
  /** Sends the head and these bytes, then never finishes the body. */
  stallAfter?: Uint8Array;
  /** Wait before answering; Infinity never answers (for time limits). */
  delayMs?: number;
  /** Answers `status` (a 3xx) with this address as the Location to go to. */
  redirectTo?: string;
}

export type ServiceRoute = ServiceReply | ((request: ServiceRequest) => ServiceReply);

/** "GET /version", "POST /processes/lookup", … */
export type RouteKey = `${'GET' | 'POST' | 'PUT' | 'DELETE'} /${string}`;

/** A scenario's answer for one operation: a fixed reply, or a typed body (or reply) computed from the request. */
export type OperationRoute<K extends OperationName> =
  | ServiceReply
  | ((request: OperationRequest<K>, recorded: ServiceRequest) => ResponseBodies[K] | ServiceReply | Promise<ResponseBodies[K] | ServiceReply>);

/** What the service answers at the addresses outside the catalogue when a scenario says nothing else. */
export function defaultRoutes(): Map<RouteKey, ServiceRoute> {
  return new Map<RouteKey, ServiceRoute>([
    ['GET /health', { status: 200, body: { status: 'ok' } }],
    ['GET /version', { status: 404, body: { code: 'not_found', message: 'no version published' } }],
  ]);
}

interface CompiledOperation {
  name: OperationName;
  spec: OperationSpec;
  pattern: RegExp;
  keys: { name: string; encoded: boolean }[];
}

// Literal paths before parameterised ones ("/cases/parties" before "/cases/{caseId*}"); the first of two operations
// on one address (the account and its whole view) answers for both.
const COMPILED: CompiledOperation[] = (Object.keys(OPERATIONS) as OperationName[])
  .map((name) => {
    const spec: OperationSpec = OPERATIONS[name];
    const keys: CompiledOperation['keys'] = [];
    const source = spec.path.replace(/\{(\w+)(\*?)\}|[^{]+/g, (part, key?: string, star?: string) => {
      if (!key) return part.replace(/[.*+?^$()|[\]\\]/g, '\\$&');
      keys.push({ name: key, encoded: star === '*' });
      return '([^/?]+)';
    });
    return { name, spec, pattern: new RegExp(`^${source}$`), keys };
  })
  .sort((a, b) => a.keys.length - b.keys.length);

function matchOperation(method: string, path: string): { operation: CompiledOperation; params: Record<string, string> } | null {
  for (const operation of COMPILED) {
    if (operation.spec.method !== method) continue;
    const match = operation.pattern.exec(path);
    if (!match) continue;
    const params: Record<string, string> = {};
    operation.keys.forEach((key, index) => {
      const value = match[index + 1] ?? '';
      params[key.name] = key.encoded ? decodeURIComponent(value) : value;
    });
    return { operation, params };
  }
  return null;
}

// A reply carries a numeric HTTP status; bodies with a "status" member carry a text there.
const isReply = (value: unknown): value is ServiceReply =>
  typeof value === 'object' && value !== null && typeof (value as { status?: unknown }).status === 'number';

export class FakeService {
  readonly requests: ServiceRequest[] = [];
  state = applyKnowledgeRules(new FakeServiceState());
  readonly chat: FakeChat;
  /** Accept the development headers (X-Dev-User-Id) in place of a token, as the service does in development. */
  acceptDevIdentity = false;
  #routes = defaultRoutes();
  #operationRoutes = new Map<OperationName, OperationRoute<OperationName>>();
  #malformed = new Map<OperationName, (body: never) => unknown>();
  #server: RunningServer | null = null;
  #publicOrigin: string | null = null;

  constructor(private readonly auth: FakeAuth | null = null) {
    this.chat = new FakeChat(auth, () => this.state);
  }

  get origin(): string {
    if (!this.#server) throw new Error('the fake service is not running');
    return this.#server.origin;
  }

  /** Where the page reaches the fake (a routed test address in the browser); storage addresses are built on it. */
  set publicOrigin(origin: string | null) {
    this.#publicOrigin = origin;
    if (this.#server) this.state.publicOrigin = origin ?? this.#server.origin;
  }

  async start(): Promise<this> {
    this.#server = await listenOnLoopback((request, response) => this.#handle(request, response));
    this.state.publicOrigin = this.#publicOrigin ?? this.#server.origin;
    this.chat.attach(this.#server.server);
    return this;
  }

  async stop(): Promise<void> {
    await this.chat.close();
    await this.#server?.close();
    this.#server = null;
  }

  /** Every scenario starts from the seed: fresh data, default answers, nothing recorded. */
  reset(): void {
    this.#routes = defaultRoutes();
    this.#operationRoutes.clear();
    this.#malformed.clear();
    this.requests.length = 0;
    this.acceptDevIdentity = false;
    this.state = applyKnowledgeRules(new FakeServiceState());
    this.state.publicOrigin = this.#publicOrigin ?? this.#server?.origin ?? this.state.publicOrigin;
    this.chat.reset();
  }

  /** Answers `key` (method and exact path) from `route`, before any operation. */
  on(key: RouteKey, route: ServiceRoute): this {
    this.#routes.set(key, route);
    return this;
  }

  /** Answers operation `name` from `route` instead of the fake's own data. */
  answer<K extends OperationName>(name: K, route: OperationRoute<K>): this {
    this.#operationRoutes.set(name, route as unknown as OperationRoute<OperationName>);
    return this;
  }

  /**
   * The malformed mode of one operation, for a faulty or hostile service: its successful answers (the fake's own, or
   * a scenario's typed ones) go out as `alter` makes them, whatever their shape.
   */
  malformed<K extends OperationName>(name: K, alter: (body: ResponseBodies[K]) => unknown): this {
    this.#malformed.set(name, alter as (body: never) => unknown);
    return this;
  }

  /**
   * Answers of one operation in a shape the service may send although the page's own types are narrower once
   * decoded: ids as numbers, members that are "… or none" left out, a member the page never reads missing. Its
   * successful answers go out as `reshape` makes them.
   */
  sendsAs<K extends OperationName>(name: K, reshape: (body: ResponseBodies[K]) => unknown): this {
    return this.malformed(name, reshape);
  }

  requestsTo(method: string, path: string): ServiceRequest[] {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  requestsOf(name: OperationName): ServiceRequest[] {
    return this.requests.filter((r) => r.operation === name);
  }

  #identity(request: IncomingMessage, bearer: string | undefined): string | null {
    if (bearer) return this.auth?.verifyIdToken(bearer) ?? null;
    const dev = request.headers['x-dev-user-id'];
    return this.acceptDevIdentity && typeof dev === 'string' && dev !== '' ? dev : null;
  }

  async #handle(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const url = new URL(request.url ?? '/', 'http://fake');
    const bearer = /^Bearer (.+)$/.exec(request.headers.authorization ?? '')?.[1];
    const raw = await readBytes(request);
    const matched = matchOperation(request.method ?? 'GET', url.pathname);
    const recorded: ServiceRequest = {
      method: request.method ?? 'GET',
      path: url.pathname,
      query: url.search,
      headers: request.headers,
      headerOrder: request.rawHeaders.filter((_, index) => index % 2 === 0).map((name) => name.toLowerCase()),
      body: raw.toString('utf8'),
      uid: this.#identity(request, bearer),
      operation: matched?.operation.name ?? null,
    };
    this.requests.push(recorded);
    const route = this.#routes.get(`${recorded.method} ${recorded.path}` as RouteKey);
    let reply: ServiceReply;
    if (route) {
      reply = typeof route === 'function' ? route(recorded) : route;
    } else if (url.pathname.startsWith('/storage/')) {
      reply = this.#storage(request, url.pathname, raw);
    } else if (matched) {
      reply = await this.#operation(matched.operation, matched.params, request, raw, recorded);
    } else {
      reply = { status: 404, body: { code: 'not_found', message: 'Rota desconhecida.' } };
    }
    await this.#send(response, reply);
  }

  async #operation(
    operation: CompiledOperation,
    params: Record<string, string>,
    request: IncomingMessage,
    raw: Buffer,
    recorded: ServiceRequest,
  ): Promise<ServiceReply> {
    const route = this.#operationRoutes.get(operation.name);
    if (route && typeof route !== 'function') return route;
    if (recorded.uid === null) return { status: 401, body: { code: 'unauthenticated', message: 'Sessão inválida.' } };
    const contentType = request.headers['content-type'] ?? '';
    const form = contentType.startsWith('multipart/form-data')
      ? await new Response(new Uint8Array(raw), { headers: { 'Content-Type': contentType } }).formData()
      : null;
    let body: unknown;
    if (!form && raw.length > 0) {
      try {
        body = JSON.parse(raw.toString('utf8'));
      } catch {
        return { status: 400, body: { code: 'invalid_json', message: 'Corpo ilegível.' } };
      }
    }
    const typed = {
      params: params as PathParams<OperationName>,
      query: new URLSearchParams(recorded.query),
      body,
      form,
      uid: recorded.uid,
    } as OperationRequest<OperationName>;
    try {
      const answer = route
        ? await route(typed, recorded)
        : await (this.state.handlers[operation.name] as (r: typeof typed) => unknown)(typed);
      if (isReply(answer)) return answer;
      if (answer instanceof Uint8Array) return { status: 200, bytes: answer };
      const alter = this.#malformed.get(operation.name);
      return { status: 200, body: alter ? alter(answer as never) : answer };
    } catch (error) {
      if (error instanceof FakeError) return { status: error.status, body: { code: error.code, message: error.message } };
      throw error;
    }
  }

  /** The storage behind upload and download credentials: a PUT must carry exactly the credential's headers. */
  #storage(request: IncomingMessage, path: string, raw: Buffer): ServiceReply {
    const [, , action, id = ''] = path.split('/');
    if (action === 'upload' && request.method === 'PUT') {
      const credential = this.state.credentials.get(id);
      const expected = credential?.headers ?? {};
      const matches = Object.entries(expected).every(([name, value]) => request.headers[name.toLowerCase()] === value);
      if (!credential || !matches || request.headers.authorization) {
        return { status: 403, text: '<Error><Code>SignatureDoesNotMatch</Code></Error>' };
      }
      this.state.storage.set(id, {
        bytes: new Uint8Array(raw),
        contentType: String(request.headers['content-type'] ?? 'application/octet-stream'),
      });
      return { status: 200, text: '' };
    }
    if (action === 'download' && request.method === 'GET') {
      const object = this.state.storage.get(id);
      return object ? { status: 200, bytes: object.bytes, contentType: object.contentType } : { status: 404, text: 'NoSuchKey' };
    }
    return { status: 405, text: 'MethodNotAllowed' };
  }

  async #send(response: ServerResponse, reply: ServiceReply): Promise<void> {
    if (reply.delayMs === Infinity) return; // never answers; the client's time limit has to end it
    if (reply.delayMs) await new Promise((resolve) => setTimeout(resolve, reply.delayMs));
    if (reply.redirectTo !== undefined) {
      response.writeHead(reply.status, { ...CORS_HEADERS, Location: reply.redirectTo }).end();
      return;
    }
    if (reply.stallAfter !== undefined) {
      response.writeHead(reply.status, { ...CORS_HEADERS, 'Content-Type': 'application/octet-stream' });
      response.write(reply.stallAfter);
      return;
    }
    if (reply.bytes !== undefined) {
      response
        .writeHead(reply.status, { ...CORS_HEADERS, 'Content-Type': reply.contentType ?? 'application/octet-stream' })
        .end(reply.bytes);
    } else if (reply.text !== undefined) {
      response.writeHead(reply.status, { ...CORS_HEADERS, 'Content-Type': 'text/html' }).end(reply.text);
    } else if (reply.body === undefined) {
      response.writeHead(reply.status, CORS_HEADERS).end();
    } else {
      sendJson(response, reply.status, reply.body);
    }
  }
}
