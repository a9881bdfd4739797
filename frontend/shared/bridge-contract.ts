// The wire between the pages and the native shell, as message shapes. docs/bridge.md tells the story; the C++ side
// and the page bridge (core.ts, event.ts) both hold to these shapes, and the bridge tests speak them to a fake host.

/** Name of the WebKit script message handler the shell registers (with reply). */
export const MESSAGE_HANDLER = 'quillmora';
/** Window property the shell's user script defines, frozen, in the top frame only. */
export const HOST_OBJECT = '__QUILLMORA__';
/** Window function the shell calls with the JSON text of one delivery. */
export const RECEIVE_FUNCTION = '__QUILLMORA_RECEIVE__';
/** Member name that marks a channel inside a command's payload. */
export const CHANNEL_KEY = '__channel__';

/** What the shell injects at document start: the window label and a secret made anew for each page load. */
export interface HostInjection {
  readonly label: string;
  /** 32 lower-case hex digits. */
  readonly secret: string;
}

/** The carrier: `postMessage` takes the JSON text of a CallMessage and resolves with the JSON text of a CallAnswer. */
export interface MessageCarrier {
  postMessage(text: string): Promise<unknown>;
}

// ---- Page → native -------------------------------------------------------------------------------------------

/**
 * One call. `payload` is the arguments object; when the page passes raw bytes instead, `payload` is null and
 * `bytes` holds them in standard base64 (with padding). A Channel anywhere inside `payload` is written as a
 * ChannelReference.
 */
export interface CallMessage {
  secret: string;
  cmd: string;
  payload: unknown;
  bytes?: string;
}

/** The answer always arrives (the carrier's promise never rejects); `ok: false` becomes a rejection with `error`. */
export type CallAnswer = { ok: true; value: unknown } | { ok: false; error: unknown };

/**
 * How a Channel travels inside a payload: `{"__channel__": 7}`. The native side streams into it with "channel"
 * deliveries addressed to that id and closes it with one "channel-end".
 */
export interface ChannelReference {
  [CHANNEL_KEY]: number;
}

// ---- Native → page -------------------------------------------------------------------------------------------

/** What a listen handler receives. `id` is the event id the listen call answered with. */
export interface EventMessage<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface EventDelivery {
  kind: 'event';
  /** The callback id the page chose in its listen call. */
  handler: number;
  event: EventMessage;
}

/** One message of a channel; indexes start at 0 and the page hands them on strictly in index order. */
export interface ChannelDelivery {
  kind: 'channel';
  channel: number;
  index: number;
  message: unknown;
}

/**
 * The end marker takes the next index of the channel's sequence, so it equals the number of messages sent before
 * it (0 for a channel that carried none). The page closes the channel once every earlier message has been handed on.
 */
export interface ChannelEndDelivery {
  kind: 'channel-end';
  channel: number;
  index: number;
}

export type Delivery = EventDelivery | ChannelDelivery | ChannelEndDelivery;

// ---- Shell commands the page module uses ---------------------------------------------------------------------

/** `Any`: the listener hears the event whoever it is addressed to; `Window`: only events addressed to that label. */
export type ListenTarget = { kind: 'Any' } | { kind: 'Window'; label: string };
export type WindowTarget = Extract<ListenTarget, { kind: 'Window' }>;

export interface ListenPayload {
  event: string;
  target: ListenTarget;
  handler: number;
}
export interface UnlistenPayload {
  event: string;
  eventId: number;
}
export interface EmitPayload {
  event: string;
  payload: unknown;
}
export interface EmitToPayload {
  target: WindowTarget;
  event: string;
  payload: unknown;
}
export interface WindowPayload {
  label: string;
}
export interface ResourceClosePayload {
  rid: number;
}
export type EmptyPayload = Record<string, never>;

/** Payload and answer value of every shell command, by name. */
export interface ShellCommands {
  'plugin:event|listen': { payload: ListenPayload; answer: number };
  'plugin:event|unlisten': { payload: UnlistenPayload; answer: null };
  'plugin:event|emit': { payload: EmitPayload; answer: null };
  'plugin:event|emit_to': { payload: EmitToPayload; answer: null };
  'plugin:app|name': { payload: EmptyPayload; answer: string };
  'plugin:app|version': { payload: EmptyPayload; answer: string };
  'plugin:app|identifier': { payload: EmptyPayload; answer: string };
  'plugin:app|shell_version': { payload: EmptyPayload; answer: string };
  'plugin:window|close': { payload: WindowPayload; answer: null };
  'plugin:window|start_dragging': { payload: WindowPayload; answer: null };
  'plugin:resources|close': { payload: ResourceClosePayload; answer: null };
  /** Never answers: the program restarts. */
  'plugin:process|restart': { payload: EmptyPayload; answer: never };
}
export type ShellCommand = keyof ShellCommands;

/** Error texts of the shell itself (program commands fail with their own texts). */
export const shellErrors = {
  notFound: (cmd: string) => `Command ${cmd} not found`,
  notAllowed: (cmd: string) => `Command ${cmd} not allowed by ACL`,
  notImplemented: (cmd: string) => `Command ${cmd} not implemented on this platform`,
} as const;

// ---- The computer channel ------------------------------------------------------------------------------------

/** Event the computer channel reports on, to every window. */
export const CHANNEL_STATUS_EVENT = 'computer-channel';

/**
 * Payload of the "computer-channel" event, exactly these two keys. `computer_channel_start` answers null; once a
 * newer start went out, no status of an older channel comes any more, so every status heard belongs to the channel
 * started last.
 */
export interface ChannelStatus {
  /** "open", "closed" or "superseded". */
  status: string;
  detail: unknown;
}

/** The asset protocol prefix of convertFileSrc. */
export const ASSET_ORIGIN = 'asset://localhost/';

declare global {
  interface Window {
    [HOST_OBJECT]?: HostInjection;
    [RECEIVE_FUNCTION]?: (text: string) => void;
    webkit?: { messageHandlers?: { [MESSAGE_HANDLER]?: MessageCarrier } };
  }
}
