// Program events: listening to them, and emitting events of the page's own. Events from the program reach every
// window whose access rules let it listen; the shell drops a page's listeners when the page unloads.
import type { EventMessage, ListenTarget } from './bridge-contract';
import { inDesktopHost, invokeShell, registerCallback, unregisterCallback } from './core';

export type EventCallback<T = unknown> = (event: EventMessage<T>) => void;
/** Stops the listener at once; the shell is told in the background. Calling it again does nothing. */
export type UnlistenFn = () => void;

export interface ListenOptions {
  /** Hear only events addressed to the window of this label; without it the page hears every address. */
  target?: string;
}

function targetOf(label: string | undefined): ListenTarget {
  return label === undefined ? { kind: 'Any' } : { kind: 'Window', label };
}

/**
 * Registers `handler` for `event`. Resolves with the function that removes it; rejects with the shell's error when
 * the window may not listen. Outside the desktop program nothing is ever delivered, so it resolves with a no-op.
 */
export async function listen<T = unknown>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  if (!inDesktopHost) return () => {};
  const handlerId = registerCallback((delivery) => {
    if (delivery.kind === 'event') handler(delivery.event as EventMessage<T>);
  });
  let eventId: number;
  try {
    eventId = await invokeShell('plugin:event|listen', { event, target: targetOf(options.target), handler: handlerId });
  } catch (error) {
    unregisterCallback(handlerId);
    throw error;
  }
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    unregisterCallback(handlerId);
    invokeShell('plugin:event|unlisten', { event, eventId }).catch((error: unknown) => {
      console.error('bridge: unlisten failed', error);
    });
  };
}

/** Like listen, but the handler runs for the first delivery only and the listener then removes itself. */
export async function once<T = unknown>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | undefined;
  // The first delivery may arrive before the shell's answer to listen has reached us.
  unlisten = await listen<T>(
    event,
    (message) => {
      if (fired) return;
      fired = true;
      unlisten?.();
      handler(message);
    },
    options,
  );
  if (fired) unlisten();
  return unlisten;
}

/** Sends an event to every listener of every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invokeShell('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event only to the listeners in the window labelled `target`. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invokeShell('plugin:event|emit_to', { target: { kind: 'Window', label: target }, event, payload: payload ?? null });
}
