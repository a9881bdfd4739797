// A fake of the desktop shell's page bridge for Playwright: the injected host object and the message handler are
// installed before any page script runs, and every call is answered by Node from a scenario table. Event
// listeners live in the page (listen/unlisten are answered there), so a scenario emits events into it the way the
// program delivers them. The page's own bridge module is the production one; only the carrier is fake.
import type { BrowserContext, Page } from 'playwright-core';
import type { CallMessage } from '../../../shared/bridge-contract';

/** What a command answers: a value, an error (a text for program commands), or nothing ever (it hangs). */
export type CommandOutcome = { value: unknown } | { error: unknown } | { hang: true };

export interface CommandContext {
  page: Page;
  /** Delivers an event to the page's listeners right after this call's answer has been sent. */
  emitAfter(event: string, payload: unknown): void;
}

export type CommandReply = CommandOutcome | ((payload: unknown, context: CommandContext) => CommandOutcome | Promise<CommandOutcome>);

/** Command name → reply. "plugin:event|…" calls are answered by the page itself and only recorded. */
export type BridgeTable = Record<string, CommandReply>;

export interface RecordedCall {
  cmd: string;
  payload: unknown;
  /** The page the call came from, so calls across a navigation stay apart. */
  url: string;
}

const SECRET = '0123456789abcdef0123456789abcdef';

declare global {
  interface Window {
    __qmFakeBridgePost?: (text: string) => Promise<string>;
    __qmFakeBridge?: { emit(event: string, payload: unknown): number };
  }
}

// Runs in the page before its scripts. Kept self-contained: Playwright sends its source text.
function installInPage({ label, secret }: { label: string; secret: string }): void {
  const listeners = new Map<number, { event: string; handler: number }>(); // event id → listener
  let nextEventId = 1;
  const deliver = (event: string, payload: unknown): number => {
    let delivered = 0;
    for (const [id, listener] of listeners) {
      if (listener.event !== event) continue;
      const receive = (window as unknown as { __QUILLMORA_RECEIVE__?: (text: string) => void }).__QUILLMORA_RECEIVE__;
      receive?.(JSON.stringify({ kind: 'event', handler: listener.handler, event: { event, id, payload } }));
      delivered += 1;
    }
    return delivered;
  };
  Object.defineProperty(window, '__QUILLMORA__', { value: Object.freeze({ label, secret }), configurable: false });
  const postMessage = async (text: string): Promise<string> => {
    const message = JSON.parse(text) as { cmd: string; payload: Record<string, unknown> };
    const record = window.__qmFakeBridgePost;
    if (!record) return JSON.stringify({ ok: false, error: 'fake bridge not attached' });
    if (message.cmd === 'plugin:event|listen') {
      const id = nextEventId++;
      listeners.set(id, { event: String(message.payload.event), handler: Number(message.payload.handler) });
      await record(text);
      return JSON.stringify({ ok: true, value: id });
    }
    if (message.cmd === 'plugin:event|unlisten') {
      listeners.delete(Number(message.payload.eventId));
      await record(text);
      return JSON.stringify({ ok: true, value: null });
    }
    if (message.cmd === 'plugin:event|emit') {
      deliver(String(message.payload.event), message.payload.payload);
      await record(text);
      return JSON.stringify({ ok: true, value: null });
    }
    return record(text);
  };
  (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { quillmora: { postMessage } } };
  window.__qmFakeBridge = { emit: deliver };
}

export class FakeBridge {
  readonly calls: RecordedCall[] = [];
  #table: BridgeTable;

  constructor(table: BridgeTable = {}, readonly label = 'main') {
    this.#table = { ...table };
  }

  /** Replaces or adds replies for later calls. */
  on(table: BridgeTable): this {
    Object.assign(this.#table, table);
    return this;
  }

  async attach(context: BrowserContext): Promise<void> {
    await context.exposeBinding('__qmFakeBridgePost', ({ page }, text: string) => this.#answer(page, text));
    await context.addInitScript(installInPage, { label: this.label, secret: SECRET });
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  /** Delivers an event to the page's listeners; resolves with how many listeners got it. */
  async emit(page: Page, event: string, payload: unknown): Promise<number> {
    return page.evaluate(([name, data]) => window.__qmFakeBridge?.emit(name as string, data) ?? 0, [event, payload]);
  }

  /** Resolves once the page has listened to `event` at least once (it may have done so before the call). */
  async waitForListener(event: string, timeoutMs = 5000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    const listening = () =>
      this.calls.some((c) => c.cmd === 'plugin:event|listen' && (c.payload as { event?: string }).event === event);
    while (!listening()) {
      if (Date.now() > deadline) throw new Error(`the page never listened to ${event}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  async #answer(page: Page, text: string): Promise<string> {
    const message = JSON.parse(text) as CallMessage;
    this.calls.push({ cmd: message.cmd, payload: message.payload, url: page.url() });
    if (message.cmd.startsWith('plugin:event|')) return JSON.stringify({ ok: true, value: null });
    const reply = this.#table[message.cmd];
    const pending: [string, unknown][] = [];
    const context: CommandContext = { page, emitAfter: (event, payload) => pending.push([event, payload]) };
    let outcome: CommandOutcome;
    if (reply === undefined) {
      outcome = message.cmd.startsWith('plugin:')
        ? { error: `Command ${message.cmd} not implemented on this platform` }
        : { error: `Command ${message.cmd} not found` };
    } else {
      outcome = typeof reply === 'function' ? await reply(message.payload, context) : reply;
    }
    if (pending.length > 0) {
      setTimeout(() => {
        for (const [event, payload] of pending) this.emit(page, event, payload).catch(() => {});
      }, 0);
    }
    if ('hang' in outcome) return new Promise<string>(() => {});
    return JSON.stringify('value' in outcome ? { ok: true, value: outcome.value } : { ok: false, error: outcome.error });
  }
}
