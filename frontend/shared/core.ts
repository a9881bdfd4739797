// Commands, channels, native resources, window operations and asset addresses: the half of the page bridge every
// page needs. The wire shapes are in bridge-contract.ts.
import {
  ASSET_ORIGIN,
  CHANNEL_KEY,
  MESSAGE_HANDLER,
  RECEIVE_FUNCTION,
  type CallAnswer,
  type CallMessage,
  type ChannelReference,
  type Delivery,
  type HostInjection,
  type ShellCommand,
  type ShellCommands,
} from './bridge-contract';

/** Rejection text of every command when the page is not inside the desktop program (a plain browser). */
export const OUTSIDE_HOST_ERROR = 'Comando indisponível: a página está fora do aplicativo desktop.';
const UNREADABLE_ANSWER = 'Resposta ilegível do aplicativo desktop.';

// The shell injects its object before any page script runs, so one look at load time decides the page's setting.
const host: HostInjection | undefined = typeof window === 'undefined' ? undefined : window.__QUILLMORA__;

/** True when the page runs inside the desktop program's shell. */
export const inDesktopHost: boolean = host !== undefined;

// ---- Callback registry ---------------------------------------------------------------------------------------
// Event handlers and channels share one id space. It hangs off the window rather than this module so that a page
// which happens to evaluate the bridge twice (two bundles) still routes every delivery.

type DeliveryCallback = (delivery: Delivery) => void;
interface CallbackRegistry {
  next: number;
  callbacks: Map<number, DeliveryCallback>;
}
const REGISTRY_KEY = Symbol.for('quillmora.bridge.callbacks');

function registry(): CallbackRegistry {
  const holder = globalThis as unknown as Record<symbol, CallbackRegistry | undefined>;
  return (holder[REGISTRY_KEY] ??= { next: 1, callbacks: new Map() });
}

/** Reserves an id for deliveries addressed to it. Internal to the bridge modules. */
export function registerCallback(callback: DeliveryCallback): number {
  const reg = registry();
  const id = reg.next++;
  reg.callbacks.set(id, callback);
  return id;
}

export function unregisterCallback(id: number): void {
  registry().callbacks.delete(id);
}

function isDelivery(value: unknown): value is Delivery {
  if (typeof value !== 'object' || value === null) return false;
  const d = value as Record<string, unknown>;
  switch (d.kind) {
    case 'event': {
      const e = d.event as Record<string, unknown> | null;
      return Number.isInteger(d.handler) && typeof e === 'object' && e !== null && typeof e.event === 'string';
    }
    case 'channel':
    case 'channel-end':
      return Number.isInteger(d.channel) && Number.isInteger(d.index);
    default:
      return false;
  }
}

// Payloads may carry tokens, so the diagnostics below never print a delivery's text.
function receive(text: string): void {
  let delivery: unknown;
  try {
    delivery = JSON.parse(text);
  } catch {
    console.error('bridge: a delivery is not JSON');
    return;
  }
  if (!isDelivery(delivery)) {
    console.error('bridge: a delivery has an unknown shape');
    return;
  }
  const id = delivery.kind === 'event' ? delivery.handler : delivery.channel;
  // A delivery to an id that is gone is normal: an event can cross its own unlisten on the way.
  const callback = registry().callbacks.get(id);
  if (!callback) return;
  try {
    callback(delivery);
  } catch (error) {
    console.error('bridge: a delivery handler failed', error);
  }
}

if (typeof window !== 'undefined' && typeof window[RECEIVE_FUNCTION] !== 'function') {
  Object.defineProperty(window, RECEIVE_FUNCTION, { value: receive, writable: false, configurable: false });
}

// ---- Commands ------------------------------------------------------------------------------------------------

/** Arguments of a command: an object, or raw bytes (ArrayBuffer or any typed array / DataView). */
export type InvokeArgs = object;

function bytesOf(args: InvokeArgs): Uint8Array | null {
  if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
  // Checked by tag, not instanceof, so buffers made in another realm (a frame, a test window) count too.
  if (Object.prototype.toString.call(args) === '[object ArrayBuffer]') return new Uint8Array(args as ArrayBuffer);
  return null;
}

function base64(bytes: Uint8Array): string {
  let binary = '';
  // In slices: one String.fromCharCode call with millions of arguments overflows the stack.
  for (let at = 0; at < bytes.length; at += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return btoa(binary);
}

function describe(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function valueOf(reply: unknown): unknown {
  if (typeof reply !== 'string') throw UNREADABLE_ANSWER;
  let answer: CallAnswer;
  try {
    answer = JSON.parse(reply) as CallAnswer;
  } catch {
    throw UNREADABLE_ANSWER;
  }
  if (typeof answer !== 'object' || answer === null) throw UNREADABLE_ANSWER;
  if (answer.ok === true) return answer.value;
  if (answer.ok === false) throw answer.error;
  throw UNREADABLE_ANSWER;
}

/**
 * Runs a program command ("meetings_list") or a shell command ("plugin:app|version"). Resolves with the command's
 * value; rejects with the command's error value as it came (a plain text for program commands, never an Error).
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const carrier = window.webkit?.messageHandlers?.[MESSAGE_HANDLER];
  if (!host || !carrier) return Promise.reject(OUTSIDE_HOST_ERROR);
  const bytes = bytesOf(args);
  const message: CallMessage = bytes
    ? { secret: host.secret, cmd, payload: null, bytes: base64(bytes) }
    : { secret: host.secret, cmd, payload: args };
  let text: string;
  try {
    text = JSON.stringify(message);
  } catch (error) {
    // A cycle or a BigInt in the arguments: the command never leaves the page.
    return Promise.reject(`Argumentos de ${cmd} não são JSON: ${describe(error)}`);
  }
  return carrier.postMessage(text).then(
    (reply) => valueOf(reply) as T,
    (reason: unknown) => Promise.reject(describe(reason)),
  );
}

/** invoke with the payload and answer types of a shell command. Internal to the bridge modules. */
export function invokeShell<K extends ShellCommand>(
  cmd: K,
  payload: ShellCommands[K]['payload'],
): Promise<ShellCommands[K]['answer']> {
  return invoke<ShellCommands[K]['answer']>(cmd, payload);
}

// ---- Channels ------------------------------------------------------------------------------------------------

/**
 * A stream from a native command back to the page, passed among the command's arguments. Messages reach
 * `onmessage` strictly in index order; one that arrives early waits for those before it. The end marker closes the
 * channel once everything before it has been handed on.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #waiting = new Map<number, T>();
  #end: number | null = null;
  #closed = false;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = registerCallback((delivery) => this.#receive(delivery));
  }

  /** True once the end marker and every message before it have arrived. */
  get closed(): boolean {
    return this.#closed;
  }

  #receive(delivery: Delivery): void {
    if (delivery.kind === 'channel') {
      const beyondEnd = this.#end !== null && delivery.index >= this.#end;
      if (delivery.index < this.#next || beyondEnd || this.#waiting.has(delivery.index)) return;
      this.#waiting.set(delivery.index, delivery.message as T);
    } else if (delivery.kind === 'channel-end') {
      this.#end ??= delivery.index;
    } else {
      return;
    }
    this.#drain();
  }

  #drain(): void {
    while (!this.#closed && this.#waiting.has(this.#next)) {
      const message = this.#waiting.get(this.#next) as T;
      this.#waiting.delete(this.#next);
      this.#next += 1;
      try {
        this.onmessage(message);
      } catch (error) {
        console.error('bridge: a channel handler failed', error);
      }
    }
    if (!this.#closed && this.#end !== null && this.#next >= this.#end) {
      this.#closed = true;
      this.#waiting.clear();
      unregisterCallback(this.id);
    }
  }

  toJSON(): ChannelReference {
    return { [CHANNEL_KEY]: this.id };
  }
}

// ---- Resources, windows, assets ------------------------------------------------------------------------------

/** A native object the shell holds for the page (an update offer, downloaded bytes); close releases it. */
export class Resource {
  constructor(readonly rid: number) {}

  async close(): Promise<void> {
    await invokeShell('plugin:resources|close', { rid: this.rid });
  }
}

export interface CurrentWindow {
  /** The shell's label of this window ("main", "gate-panel", …); empty outside the desktop program. */
  readonly label: string;
  close(): Promise<void>;
  startDragging(): Promise<void>;
}

export function getCurrentWindow(): CurrentWindow {
  const label = host?.label ?? '';
  return {
    label,
    close: async () => {
      await invokeShell('plugin:window|close', { label });
    },
    startDragging: async () => {
      await invokeShell('plugin:window|start_dragging', { label });
    },
  };
}

/** The address under which the shell's asset protocol serves a local file (meeting audio). */
export function convertFileSrc(path: string): string {
  return ASSET_ORIGIN + encodeURIComponent(path);
}
