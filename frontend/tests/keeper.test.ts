import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ChannelKeeper,
  channelUrl,
  type ChannelDevIdentity,
  type ChannelStatus,
  type KeeperHost,
} from '../shared/channel-keeper';
import type { EventMessage } from '../shared/bridge-contract';

const BRIDGE_REFUSAL = 'A ponte local do navegador ainda não está disponível nesta plataforma.';

interface Call {
  cmd: string;
  args: object;
  at: number;
}

interface Options {
  inDesktopHost?: boolean;
  identity?: ChannelDevIdentity | null;
  apiBaseUrl?: string;
}

/** A keeper over a scripted host and session; the clock is Vitest's. */
function keeperWith({ inDesktopHost = true, identity = null, apiBaseUrl = 'https://api.quillmora.test' }: Options = {}) {
  const calls: Call[] = [];
  const refusals = new Map<string, unknown>([['computer_browser_bridge_start', BRIDGE_REFUSAL]]);
  let statusHandler: ((message: EventMessage<ChannelStatus>) => void) | undefined;
  const tokenCallbacks = new Set<(user: unknown) => void>();
  const session = {
    token: 'id-token-1' as string | Error,
    channelToken: async (): Promise<string> => {
      if (session.token instanceof Error) throw session.token;
      return session.token;
    },
    onTokenChanged: (callback: (user: unknown) => void) => {
      tokenCallbacks.add(callback);
      return () => tokenCallbacks.delete(callback);
    },
    channelDevIdentity: () => identity,
  };
  const host: KeeperHost = {
    inDesktopHost,
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args, at: Date.now() });
      if (refusals.has(cmd)) throw refusals.get(cmd);
      return null;
    },
    listen: async (_event, handler) => {
      statusHandler = handler;
      return () => {
        statusHandler = undefined;
      };
    },
  };
  const onSignedOut = vi.fn();
  const keeper = new ChannelKeeper({ session, apiBaseUrl: () => apiBaseUrl, host, onSignedOut });
  const t0 = Date.now();
  return {
    keeper,
    session,
    refusals,
    onSignedOut,
    calls,
    tokenCallbacks,
    commands: () => calls.map((call) => call.cmd),
    /** Seconds after the test began at which each channel start was sent. */
    startTimes: () => calls.filter((c) => c.cmd === 'computer_channel_start').map((c) => (c.at - t0) / 1000),
    status: async (status: string) => {
      statusHandler?.({ event: 'computer-channel', id: 1, payload: { status, detail: {} } });
      await vi.advanceTimersByTimeAsync(0);
    },
    tokenChanged: async (user: unknown, token?: string) => {
      if (token !== undefined) session.token = token;
      for (const callback of [...tokenCallbacks]) callback(user);
      await vi.advanceTimersByTimeAsync(0);
    },
    listening: () => statusHandler !== undefined,
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const seconds = (s: number) => vi.advanceTimersByTimeAsync(s * 1000);
const user = { uid: 'u-1' };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('channelUrl', () => {
  it.each([
    ['https://api.quillmora.com.br/v1/api?x=1#frag', 'wss://api.quillmora.com.br/desktop/channel'],
    ['https://api.quillmora.com.br:8443/base/', 'wss://api.quillmora.com.br:8443/desktop/channel'],
    ['http://localhost:8080', 'ws://localhost:8080/desktop/channel'],
    ['http://127.0.0.1:8080/api', 'ws://127.0.0.1:8080/desktop/channel'],
    ['http://[::1]:9000', 'ws://[::1]:9000/desktop/channel'],
    ['https://user:secret@api.quillmora.test/', 'wss://api.quillmora.test/desktop/channel'],
    ['ftp://files.quillmora.test:2121/x', 'ws://files.quillmora.test:2121/desktop/channel'],
  ])('%s → %s', (base, url) => {
    expect(channelUrl(base)).toBe(url);
  });
});

describe('ChannelKeeper', () => {
  it('starts the channel with the address and the current token, then the browser bridge, whose refusal is only a warning', async () => {
    const k = keeperWith({ apiBaseUrl: 'https://api.quillmora.test/v1?debug=1' });
    k.keeper.startChannel();
    await settle();
    expect(k.calls.map(({ cmd, args }) => ({ cmd, args }))).toEqual([
      {
        cmd: 'computer_channel_start',
        args: { url: 'wss://api.quillmora.test/desktop/channel', token: 'id-token-1', devUserId: null, devOrganizationId: null },
      },
      { cmd: 'computer_browser_bridge_start', args: {} },
    ]);
    expect(console.warn).toHaveBeenCalledWith('browser bridge start failed', BRIDGE_REFUSAL);
    expect(console.error).not.toHaveBeenCalled();
  });

  it.each([
    [{ userId: 'dev-user', organizationId: 'org-7' }, 'org-7'],
    [{ userId: 'dev-user', organizationId: null }, null],
  ])('in developer mode sends the empty token and the developer ids %j', async (identity, organizationId) => {
    const k = keeperWith({ identity, apiBaseUrl: 'http://localhost:8080' });
    k.session.token = '';
    k.keeper.startChannel();
    await settle();
    expect(k.calls[0]?.args).toEqual({
      url: 'ws://localhost:8080/desktop/channel',
      token: '',
      devUserId: 'dev-user',
      devOrganizationId: organizationId,
    });
  });

  it('waits 1, 2, 4, 8, 15 and 15 s after successive closes; "open" resets the wait; "superseded" leaves it down', async () => {
    const k = keeperWith();
    k.keeper.startChannel();
    await settle();
    for (const wait of [1, 2, 4, 8, 15, 15]) {
      await k.status('closed');
      await seconds(wait - 0.001);
      const before = k.startTimes().length;
      await seconds(0.001);
      expect(k.startTimes()).toHaveLength(before + 1);
    }
    expect(k.startTimes()).toEqual([0, 1, 3, 7, 15, 30, 45]);

    await k.status('open');
    await k.status('closed');
    await seconds(1);
    expect(k.startTimes().at(-1)).toBe(46);

    await k.status('superseded');
    await seconds(60);
    expect(k.startTimes()).toHaveLength(8);
    expect(k.keeper.retryDelayMs).toBe(2000);
  });

  it('keeps one restart pending however many closes arrive', async () => {
    const k = keeperWith();
    k.keeper.startChannel();
    await settle();
    for (let i = 0; i < 5; i += 1) await k.status('closed');
    await seconds(30);
    expect(k.startTimes()).toEqual([0, 1]);
  });

  it('retries a start that failed, whether the token or the command failed, and logs it without the token', async () => {
    const k = keeperWith();
    k.session.token = new Error('not_authenticated');
    k.keeper.startChannel();
    await settle();
    k.session.token = 'id-token-2';
    k.refusals.set('computer_channel_start', 'os error 11');
    await seconds(1);
    k.refusals.delete('computer_channel_start');
    await seconds(2);
    expect(k.startTimes()).toEqual([1, 3]);
    expect(vi.mocked(console.error).mock.calls).toEqual([
      ['computer channel start failed', 'not_authenticated'],
      ['computer channel start failed', 'os error 11'],
    ]);
    await k.status('closed');
    await seconds(4);
    expect(k.startTimes()).toEqual([1, 3, 7]);
  });

  it('restarts 1 s after the last of a burst of token changes, and not for the token it already runs with', async () => {
    const k = keeperWith();
    k.keeper.startChannel();
    await settle();
    // The library announces the current token when the listener is added.
    await k.tokenChanged(user);
    await seconds(5);
    expect(k.startTimes()).toEqual([0]);

    await k.tokenChanged(user, 'id-token-2');
    await seconds(0.5);
    await k.tokenChanged(user, 'id-token-3');
    await seconds(0.999);
    expect(k.startTimes()).toEqual([0]);
    await seconds(0.001);
    expect(k.startTimes()).toEqual([0, 6.5]);
    expect(k.calls.at(-2)?.args).toMatchObject({ token: 'id-token-3' });
  });

  it('brings a superseded channel back for a new token', async () => {
    const k = keeperWith();
    k.keeper.startChannel();
    await settle();
    await k.status('superseded');
    await k.tokenChanged(user, 'id-token-2');
    await seconds(1);
    expect(k.startTimes()).toEqual([0, 1]);
  });

  it('stopping cancels every pending restart and stops the channel and the bridge; starting again is immediate', async () => {
    const k = keeperWith();
    k.keeper.startChannel();
    await settle();
    await k.status('closed');
    await k.tokenChanged(user, 'id-token-2');
    k.keeper.stopChannel();
    await seconds(30);
    expect(k.commands().slice(2)).toEqual(['computer_channel_stop', 'computer_browser_bridge_stop']);
    expect(k.startTimes()).toEqual([0]);

    k.keeper.startChannel();
    await settle();
    expect(k.startTimes()).toEqual([0, 30]);
    expect(k.keeper.retryDelayMs).toBe(1000);
  });

  it('a sign-out in any window stops the channel and tells the page', async () => {
    const k = keeperWith();
    k.keeper.startChannel();
    await settle();
    await k.status('closed');
    await k.tokenChanged(null);
    // The page then applies "no session", which asks for a stop once more.
    k.keeper.stopChannel();
    await seconds(30);
    expect(k.commands()).toEqual([
      'computer_channel_start',
      'computer_browser_bridge_start',
      'computer_channel_stop',
      'computer_browser_bridge_stop',
    ]);
    expect(k.onSignedOut).toHaveBeenCalledTimes(1);
  });

  it('a forgotten session leaves the channel up but never restarts it', async () => {
    const k = keeperWith();
    k.keeper.startChannel();
    await settle();
    await k.status('closed');
    k.keeper.forgetSession();
    await seconds(1);
    await k.status('closed');
    await k.tokenChanged(user, 'id-token-2');
    await seconds(30);
    expect(k.commands()).toEqual(['computer_channel_start', 'computer_browser_bridge_start']);
  });

  it('drops a start whose token arrives after the user left', async () => {
    const k = keeperWith();
    let release: (token: string) => void = () => {};
    k.session.channelToken = () => new Promise((resolve) => (release = resolve));
    k.keeper.startChannel();
    await settle();
    k.keeper.stopChannel();
    release('id-token-1');
    await seconds(30);
    expect(k.commands()).toEqual(['computer_channel_stop', 'computer_browser_bridge_stop']);
  });

  it('outside the desktop program sends no command', async () => {
    const k = keeperWith({ inDesktopHost: false });
    k.keeper.startChannel();
    await k.status('closed');
    await k.tokenChanged(user, 'id-token-2');
    await seconds(30);
    k.keeper.stopChannel();
    expect(k.calls).toEqual([]);
  });
});
