import { afterEach, describe, expect, it, vi } from 'vitest';
import { createServiceClient, ServiceError } from '../gate/service';

interface Sent {
  url: string;
  method: string;
  headers: [string, string][];
  body: unknown;
}

function clientAnswering(reply: () => Response | Promise<Response>, appVersion: string | null = '1.4.0') {
  const sent: Sent[] = [];
  const client = createServiceClient({
    apiBaseUrl: () => 'https://api.quillmora.test/v1',
    appVersion: () => appVersion,
    authorizationHeaders: async () => ({ Authorization: 'Bearer id-token-1' }),
    fetch: async (input, init) => {
      sent.push({
        url: String(input),
        method: init?.method ?? 'GET',
        headers: Object.entries((init?.headers ?? {}) as Record<string, string>),
        body: init?.body === undefined ? undefined : JSON.parse(String(init.body)),
      });
      return new Promise<Response>((resolve, reject) => {
        init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        Promise.resolve(reply()).then(resolve, reject);
      });
    },
  });
  return { client, sent };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('gate service client', () => {
  it.each([
    ['1.4.0', [['Accept', 'application/json'], ['X-App-Version', '1.4.0'], ['Content-Type', 'application/json'], ['Authorization', 'Bearer id-token-1']]],
    [null, [['Accept', 'application/json'], ['Content-Type', 'application/json'], ['Authorization', 'Bearer id-token-1']]],
  ])('sends its headers in order (program version %s), the CNJ as typed', async (version, headers) => {
    const { client, sent } = clientAnswering(() => new Response('{"cnj":"1"}'), version);
    await client.currentOrganization();
    await client.lookupProcess(' 0001234-56.2024.8.26.0100 ');
    expect(sent).toEqual([
      { url: 'https://api.quillmora.test/v1/organizations/current', method: 'GET', headers, body: undefined },
      {
        url: 'https://api.quillmora.test/v1/processes/lookup',
        method: 'POST',
        headers,
        body: { cnj: ' 0001234-56.2024.8.26.0100 ' },
      },
    ]);
  });

  it.each([
    [404, '{"code":"process_not_found","message":"Não achei."}', 'process_not_found', 'Não achei.'],
    [502, '<html>bad gateway</html>', 'http_502', 'HTTP 502'],
    [500, '{"code":7,"message":null}', 'http_500', 'HTTP 500'],
    [401, '', 'http_401', 'HTTP 401'],
  ])('turns status %s with body %s into a service error', async (status, body, code, message) => {
    const { client } = clientAnswering(() => new Response(body, { status }));
    const error = await client.currentOrganization().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ServiceError);
    expect(error).toMatchObject({ status, code, message, isUnauthenticated: status === 401 });
  });

  it('reads an empty or non-JSON success body as an empty object', async () => {
    const { client } = clientAnswering(() => new Response(null, { status: 204 }));
    // {} is an organization whose every member is missing, which its description allows.
    await expect(client.currentOrganization()).resolves.toEqual({ id: null, name: null, organizationId: null, createdBy: null });
  });

  it.each([
    ['organisation read', 'currentOrganization', 15_000],
    ['process lookup', 'lookupProcess', 90_000],
  ] as const)('aborts a %s that outlives %s ms', async (_, operation, limit) => {
    vi.useFakeTimers();
    const { client } = clientAnswering(() => new Promise<Response>(() => {}));
    const outcome = client[operation]('1').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(limit - 1);
    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toMatchObject({ name: 'AbortError' });
  });
});
