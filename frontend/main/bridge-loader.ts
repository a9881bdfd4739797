// The main page reaches the bridge on demand, as two modules, so its first paint never waits for them.
import type * as Core from '../shared/core';
import type * as Events from '../shared/event';

export type Bridge = typeof Core & typeof Events;

let loading: Promise<Bridge> | undefined;

export function loadBridge(): Promise<Bridge> {
  loading ??= Promise.all([import('../shared/core'), import('../shared/event')]).then(([core, events]) => ({
    ...core,
    ...events,
  }));
  return loading;
}
