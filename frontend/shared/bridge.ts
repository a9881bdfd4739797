// The page bridge as the small pages use it: one module over both halves. The main page loads core.ts and event.ts
// on demand instead, so its first paint does not wait for them.
export {
  Channel,
  OUTSIDE_HOST_ERROR,
  Resource,
  convertFileSrc,
  getCurrentWindow,
  inDesktopHost,
  invoke,
  type CurrentWindow,
  type InvokeArgs,
} from './core';
export { emit, emitTo, listen, once, type EventCallback, type ListenOptions, type UnlistenFn } from './event';
export type { EventMessage } from './bridge-contract';
