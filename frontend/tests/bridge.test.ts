import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EventMessage } from '../shared/bridge-contract';
import { FakeHost, SECRET, loadBridge } from './fake-host';

type Bridge = Awaited<ReturnType<typeof loadBridge>>;

let host: FakeHost;
let bridge: Bridge;

beforeEach(async () => {
  host = new FakeHost('gate-panel').install();
  bridge = await loadBridge();
});

afterEach(() => {
  FakeHost.uninstall();
  vi.restoreAllMocks();
});

describe('invoke', () => {
  it('sends the secret, the command and the arguments object', async () => {
    host.on('meetings_list', { ok: true, value: [] });
    await bridge.invoke('meetings_list', { caseId: 'c-1', limit: 3 });
    await bridge.invoke('meetings_list');
    expect(host.calls).toEqual([
      { secret: SECRET, cmd: 'meetings_list', payload: { caseId: 'c-1', limit: 3 } },
      { secret: SECRET, cmd: 'meetings_list', payload: {} },
    ]);
  });

  const source = Uint8Array.from({ length: 70_000 }, (_, i) => (i * 7 + 3) & 0xff);
  // Bytes compared as one text of a character per byte: a deep comparison of 70,000 array elements takes seconds
  // on a busy machine.
  const asText = (bytes: Uint8Array) => {
    let text = '';
    for (let at = 0; at < bytes.length; at += 8192) text += String.fromCharCode(...bytes.subarray(at, at + 8192));
    return text;
  };
  it.each([
    ['an ArrayBuffer', () => source.buffer.slice(0), source],
    ['a Uint8Array over part of a buffer', () => source.subarray(5, 21), source.subarray(5, 21)],
    ['a DataView', () => new DataView(source.buffer, 1, 4), source.subarray(1, 5)],
    ['a Uint16Array', () => new Uint16Array(source.buffer, 2, 3), source.subarray(2, 8)],
    ['an empty buffer', () => new ArrayBuffer(0), new Uint8Array(0)],
  ])('sends %s as base64 bytes with a null payload', async (_, args, expected) => {
    host.on('transcription_push', { ok: true, value: null });
    await bridge.invoke('transcription_push', args());
    expect(host.calls).toEqual([{ secret: SECRET, cmd: 'transcription_push', payload: null, bytes: expect.any(String) }]);
    expect(atob(host.calls[0]?.bytes ?? '')).toBe(asText(expected));
  });

  it.each([
    [[1, 2, 3, 4], 'AQIDBA=='],
    [[251, 255, 191], '+/+/'],
  ])('writes %j in standard padded base64 as %s', async (bytes, base64) => {
    host.on('transcription_push', { ok: true, value: null });
    await bridge.invoke('transcription_push', Uint8Array.from(bytes));
    expect(host.calls[0]?.bytes).toBe(base64);
  });

  it.each([[42], ['texto'], [null], [{ id: 'm-1', tags: ['a'] }]])('resolves with the value %j', async (value) => {
    host.on('some_command', { ok: true, value });
    await expect(bridge.invoke('some_command')).resolves.toEqual(value);
  });

  it.each([
    ['a program error text', 'Reunião não encontrada'],
    ['a shell error text', 'Command plugin:updater|check not allowed by ACL'],
    ['a structured error', { code: 'busy' }],
  ])('rejects with %s exactly as sent, not wrapped', async (_, error) => {
    host.on('meetings_get', { ok: false, error });
    const reason = await bridge.invoke('meetings_get', { id: 'x' }).catch((e: unknown) => e);
    expect(reason).toEqual(error);
    expect(reason).not.toBeInstanceOf(Error);
  });

  it.each([
    ['a reply that is not text', async () => ({ ok: true, value: 1 })],
    ['a reply that is not JSON', async () => 'ok'],
    ['an answer without ok', async () => '{"value":1}'],
  ])('rejects with a text on %s', async (_, reply) => {
    host.rawReply = reply;
    const reason = await bridge.invoke('app_probe').catch((e: unknown) => e);
    expect(typeof reason).toBe('string');
  });

  it('rejects with the message text when the carrier itself fails', async () => {
    host.rawReply = () => Promise.reject(new Error('handler gone'));
    await expect(bridge.invoke('app_probe')).rejects.toBe('handler gone');
  });

  it('rejects arguments that are not JSON without sending them', async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(bridge.invoke('app_probe', cyclic)).rejects.toMatch(/app_probe/);
    expect(host.calls).toEqual([]);
  });
});

describe('listen', () => {
  it.each([
    ['every address', undefined, { kind: 'Any' }],
    ['one window', 'main', { kind: 'Window', label: 'main' }],
  ])('registers with the shell for %s', async (_, target, expected) => {
    await bridge.listen('google-login', () => {}, target === undefined ? {} : { target });
    const [call] = host.callsOf('plugin:event|listen');
    expect(call?.payload).toEqual({ event: 'google-login', target: expected, handler: expect.any(Number) });
  });

  it('hands each delivery to its handler as {event, id, payload}', async () => {
    const seen: EventMessage[] = [];
    const other: EventMessage[] = [];
    await bridge.listen('meeting-state', (e) => seen.push(e));
    await bridge.listen('computer-channel', (e) => other.push(e));
    const [first, second] = host.callsOf('plugin:event|listen').map((c) => (c.payload as { handler: number }).handler);
    const message = { event: 'meeting-state', id: 100, payload: { status: 'recording', seconds: 3 } };
    host.deliver({ kind: 'event', handler: first!, event: message });
    expect(seen).toEqual([message]);
    expect(other).toEqual([]);
    host.deliver({ kind: 'event', handler: second!, event: { event: 'computer-channel', id: 101, payload: null } });
    expect(other).toHaveLength(1);
  });

  it('unlisten tells the shell once and stops deliveries at once', async () => {
    const seen: unknown[] = [];
    const unlisten = await bridge.listen('meeting-state', (e) => seen.push(e.payload));
    const handler = (host.callsOf('plugin:event|listen')[0]?.payload as { handler: number }).handler;
    unlisten();
    unlisten();
    host.deliver({ kind: 'event', handler, event: { event: 'meeting-state', id: 100, payload: 'late' } });
    await vi.waitFor(() => expect(host.callsOf('plugin:event|unlisten')).toHaveLength(1));
    expect(host.callsOf('plugin:event|unlisten')[0]?.payload).toEqual({ event: 'meeting-state', eventId: 100 });
    expect(seen).toEqual([]);
  });

  it('rejects with the shell error when the window may not listen, and keeps no handler', async () => {
    host.on('plugin:event|listen', { ok: false, error: 'Command plugin:event|listen not allowed by ACL' });
    const handler = vi.fn();
    await expect(bridge.listen('meeting-state', handler)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    const id = (host.calls[0]?.payload as { handler: number }).handler;
    host.deliver({ kind: 'event', handler: id, event: { event: 'meeting-state', id: 1, payload: null } });
    expect(handler).not.toHaveBeenCalled();
  });

  it('once runs its handler for the first delivery only and unlistens', async () => {
    const handler = vi.fn();
    await bridge.once('google-login', handler);
    const id = (host.callsOf('plugin:event|listen')[0]?.payload as { handler: number }).handler;
    host.deliver({ kind: 'event', handler: id, event: { event: 'google-login', id: 100, payload: { idToken: 't' } } });
    host.deliver({ kind: 'event', handler: id, event: { event: 'google-login', id: 100, payload: { idToken: 'u' } } });
    expect(handler.mock.calls).toEqual([[{ event: 'google-login', id: 100, payload: { idToken: 't' } }]]);
    await vi.waitFor(() => expect(host.callsOf('plugin:event|unlisten')).toHaveLength(1));
  });

  it('once still unlistens when the delivery beats the answer to listen', async () => {
    host.on('plugin:event|listen', (call) => {
      const id = (call.payload as { handler: number }).handler;
      host.deliver({ kind: 'event', handler: id, event: { event: 'google-login', id: 7, payload: 1 } });
      host.deliver({ kind: 'event', handler: id, event: { event: 'google-login', id: 7, payload: 2 } });
      return { ok: true, value: 7 };
    });
    const handler = vi.fn();
    await bridge.once('google-login', handler);
    expect(handler).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(host.callsOf('plugin:event|unlisten')).toEqual([
      expect.objectContaining({ payload: { event: 'google-login', eventId: 7 } }),
    ]));
  });

  it('keeps delivering to other handlers after one throws', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen = vi.fn();
    await bridge.listen('x', () => {
      throw new Error('page bug');
    });
    await bridge.listen('x', seen);
    const [bad, good] = host.callsOf('plugin:event|listen').map((c) => (c.payload as { handler: number }).handler);
    expect(() => host.deliver({ kind: 'event', handler: bad!, event: { event: 'x', id: 1, payload: 0 } })).not.toThrow();
    host.deliver({ kind: 'event', handler: good!, event: { event: 'x', id: 2, payload: 0 } });
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it.each([['not JSON'], ['{"kind":"event"}'], ['{"kind":"telepathy","handler":1}'], ['null']])(
    'ignores the malformed delivery %s',
    (text) => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      expect(() => window.__QUILLMORA_RECEIVE__?.(text)).not.toThrow();
    },
  );
});

describe('emit', () => {
  it.each([
    ['emit', () => bridge.emit('gate-ready', { at: 1 }), 'plugin:event|emit', { event: 'gate-ready', payload: { at: 1 } }],
    ['emit without payload', () => bridge.emit('gate-ready'), 'plugin:event|emit', { event: 'gate-ready', payload: null }],
    [
      'emitTo',
      () => bridge.emitTo('gate-overlay', 'ping', 3),
      'plugin:event|emit_to',
      { target: { kind: 'Window', label: 'gate-overlay' }, event: 'ping', payload: 3 },
    ],
  ])('%s sends the contract payload', async (_, send, cmd, payload) => {
    await send();
    expect(host.calls).toEqual([{ secret: SECRET, cmd, payload }]);
  });
});

describe('Channel', () => {
  const channelId = (channel: { toJSON(): { __channel__: number } }) => channel.toJSON().__channel__;

  it('travels inside arguments as {"__channel__": id}', async () => {
    const channel = new bridge.Channel();
    await bridge.invoke('plugin:updater|download_and_install', { onEvent: channel });
    expect(host.calls[0]?.payload).toEqual({ onEvent: { __channel__: channel.id } });
  });

  it.each([
    ['in order', [0, 1, 2]],
    ['out of order', [2, 0, 1]],
    ['backwards', [2, 1, 0]],
    ['with a repeat', [1, 1, 0, 2, 0]],
  ])('hands on messages in index order when they arrive %s', (_, arrival) => {
    const seen: string[] = [];
    const channel = new bridge.Channel<string>((m) => seen.push(m));
    for (const index of arrival) host.deliver({ kind: 'channel', channel: channelId(channel), index, message: `m${index}` });
    expect(seen).toEqual(['m0', 'm1', 'm2']);
  });

  it('waits with early messages until the missing one arrives', () => {
    const seen: number[] = [];
    const channel = new bridge.Channel<number>((m) => seen.push(m));
    host.deliver({ kind: 'channel', channel: channel.id, index: 1, message: 1 });
    host.deliver({ kind: 'channel', channel: channel.id, index: 2, message: 2 });
    expect(seen).toEqual([]);
    host.deliver({ kind: 'channel', channel: channel.id, index: 0, message: 0 });
    expect(seen).toEqual([0, 1, 2]);
  });

  it.each([
    ['after its messages', [0, 1, 'end'], true],
    ['before the messages it waits for', ['end', 1, 0], true],
    ['while a message is still missing', [0, 'end'], false],
    ['on a channel that carried nothing', ['end0'], true],
  ] as const)('closes at the end marker %s', (_, steps, closed) => {
    const seen: number[] = [];
    const channel = new bridge.Channel<number>((m) => seen.push(m));
    for (const step of steps) {
      if (step === 'end') host.deliver({ kind: 'channel-end', channel: channel.id, index: 2 });
      else if (step === 'end0') host.deliver({ kind: 'channel-end', channel: channel.id, index: 0 });
      else host.deliver({ kind: 'channel', channel: channel.id, index: step, message: step });
    }
    expect(channel.closed).toBe(closed);
    if (closed) {
      host.deliver({ kind: 'channel', channel: channel.id, index: seen.length, message: 99 });
      expect(seen).not.toContain(99);
    }
  });

  it('gives each channel and listener its own id', async () => {
    const a = new bridge.Channel();
    const b = new bridge.Channel();
    await bridge.listen('x', () => {});
    const handler = (host.callsOf('plugin:event|listen')[0]?.payload as { handler: number }).handler;
    expect(new Set([a.id, b.id, handler]).size).toBe(3);
  });
});

describe('window, resources and assets', () => {
  it.each([
    ['close', (w: ReturnType<Bridge['getCurrentWindow']>) => w.close(), 'plugin:window|close'],
    ['startDragging', (w: ReturnType<Bridge['getCurrentWindow']>) => w.startDragging(), 'plugin:window|start_dragging'],
  ])('the current window %s addresses itself by label', async (_, act, cmd) => {
    const current = bridge.getCurrentWindow();
    expect(current.label).toBe('gate-panel');
    await act(current);
    expect(host.calls).toEqual([{ secret: SECRET, cmd, payload: { label: 'gate-panel' } }]);
  });

  it('closing a resource releases it by rid', async () => {
    await new bridge.Resource(12).close();
    expect(host.calls).toEqual([{ secret: SECRET, cmd: 'plugin:resources|close', payload: { rid: 12 } }]);
  });

  it.each([
    ['/home/ana/gravações/reunião 1.wav', 'asset://localhost/%2Fhome%2Fana%2Fgrava%C3%A7%C3%B5es%2Freuni%C3%A3o%201.wav'],
    ['/tmp/a#b?c=d&e.wav', 'asset://localhost/%2Ftmp%2Fa%23b%3Fc%3Dd%26e.wav'],
    ['C:\\Users\\ana\\50%.wav', 'asset://localhost/C%3A%5CUsers%5Cana%5C50%25.wav'],
  ])('convertFileSrc(%j) is %s', (path, url) => {
    expect(bridge.convertFileSrc(path)).toBe(url);
  });
});

describe('outside the desktop program', () => {
  beforeEach(async () => {
    FakeHost.uninstall();
    bridge = await loadBridge();
  });

  it('says so, rejects commands with a Portuguese text, and listens to nothing', async () => {
    expect(bridge.inDesktopHost).toBe(false);
    await expect(bridge.invoke('meetings_list')).rejects.toBe(bridge.OUTSIDE_HOST_ERROR);
    expect(bridge.OUTSIDE_HOST_ERROR).toMatch(/fora do aplicativo desktop/);
    const unlisten = await bridge.listen('meeting-state', () => {});
    expect(() => unlisten()).not.toThrow();
    await expect(bridge.getCurrentWindow().close()).rejects.toBe(bridge.OUTSIDE_HOST_ERROR);
    expect(host.calls).toEqual([]);
  });

  it('does not use a message handler that exists without the injected host object', async () => {
    window.webkit = { messageHandlers: { quillmora: { postMessage: vi.fn() } } };
    bridge = await loadBridge();
    await expect(bridge.invoke('meetings_list')).rejects.toBe(bridge.OUTSIDE_HOST_ERROR);
    expect(window.webkit.messageHandlers?.quillmora?.postMessage).not.toHaveBeenCalled();
  });
});
