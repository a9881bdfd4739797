// Stands in for the desktop shell: the injected host object, the message handler that answers calls, and the
// delivery function the shell calls. Calls are recorded as the parsed CallMessage the shell would see.
import { vi } from 'vitest';
import { shellErrors, type CallAnswer, type CallMessage, type Delivery } from '../shared/bridge-contract';

export const SECRET = '0123456789abcdef0123456789abcdef';

type Answer = CallAnswer | ((message: CallMessage) => CallAnswer | Promise<CallAnswer>);

export class FakeHost {
  readonly calls: CallMessage[] = [];
  #answers = new Map<string, Answer>();
  #nextEventId = 100;
  /** What postMessage resolves with, when a test needs a broken carrier; undefined answers normally. */
  rawReply: ((text: string) => Promise<unknown>) | undefined;

  constructor(readonly label = 'main') {}

  install(): this {
    window.__QUILLMORA__ = Object.freeze({ label: this.label, secret: SECRET });
    window.webkit = { messageHandlers: { quillmora: { postMessage: (text) => this.#post(text) } } };
    return this;
  }

  static uninstall(): void {
    delete window.__QUILLMORA__;
    delete window.webkit;
  }

  /** Answers every later call of `cmd` with `answer`. */
  on(cmd: string, answer: Answer): this {
    this.#answers.set(cmd, answer);
    return this;
  }

  deliver(delivery: Delivery): void {
    const receive = window.__QUILLMORA_RECEIVE__;
    if (!receive) throw new Error('the bridge installed no receive function');
    receive(JSON.stringify(delivery));
  }

  callsOf(cmd: string): CallMessage[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  async #post(text: string): Promise<unknown> {
    if (this.rawReply) return this.rawReply(text);
    const message = JSON.parse(text) as CallMessage;
    this.calls.push(message);
    const answer = this.#answers.get(message.cmd) ?? this.#default(message);
    const settled = typeof answer === 'function' ? await answer(message) : answer;
    return JSON.stringify(settled);
  }

  #default(message: CallMessage): CallAnswer {
    if (message.cmd === 'plugin:event|listen') return { ok: true, value: this.#nextEventId++ };
    if (message.cmd.startsWith('plugin:')) return { ok: true, value: null };
    return { ok: false, error: shellErrors.notFound(message.cmd) };
  }
}

/** A fresh copy of the bridge, which reads the host object at load as the shell's pages do. */
export async function loadBridge() {
  vi.resetModules();
  return import('../shared/bridge');
}
