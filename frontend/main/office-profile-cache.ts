// One office profile shared by the sidebar logo and the context panel: a stored value, one request at a time and
// the components waiting for it. A failed read leaves the stored value as it was. A component that shows the value
// also watches it while shown, so a profile saved in Configurações reaches it at once.
import { useEffect, useState } from 'react';
import type { OfficeProfile } from '../shared/service-surface';

type Listener = (profile: OfficeProfile | null) => void;

export class OfficeProfileCache {
  #value: OfficeProfile | null = null;
  #request: Promise<void> | null = null;
  #listeners = new Set<Listener>();
  #watchers = new Set<(profile: OfficeProfile) => void>();
  /** Counts the values set by saves: a read begun before the newest save knows less than it. */
  #saves = 0;

  constructor(private readonly read: () => Promise<OfficeProfile>) {}

  get value(): OfficeProfile | null {
    return this.#value;
  }

  /** Registers the listener and starts a read unless one runs; the listener hears the read's outcome once. */
  subscribe(listener: Listener): () => void {
    this.#listeners.add(listener);
    this.#request ??= this.#load();
    return () => this.#listeners.delete(listener);
  }

  /** Hears every value `set` stores until the returned function is called. */
  watch(watcher: (profile: OfficeProfile) => void): () => void {
    this.#watchers.add(watcher);
    return () => this.#watchers.delete(watcher);
  }

  /** Replaces the stored value, as after the settings screen saved the profile, and tells the watchers. */
  set(profile: OfficeProfile): void {
    this.#value = profile;
    this.#saves += 1;
    for (const watcher of [...this.#watchers]) watcher(profile);
  }

  async #load(): Promise<void> {
    const saves = this.#saves;
    let outcome: OfficeProfile | null;
    try {
      outcome = await this.read();
      // A save answered while this read was on its way: the saved profile is the newer one.
      if (this.#saves === saves) this.#value = outcome;
      else outcome = this.#value;
    } catch (error) {
      console.error('office profile read failed', error);
      outcome = null;
    }
    const listeners = [...this.#listeners];
    this.#listeners.clear();
    this.#request = null;
    for (const listener of listeners) listener(outcome);
  }
}

/** The office profile for a component: the stored value at once, then the outcome of the read it starts and saves. */
export function useOfficeProfile(cache: OfficeProfileCache): OfficeProfile | null {
  const [profile, setProfile] = useState<OfficeProfile | null>(cache.value);
  useEffect(() => {
    const unwatch = cache.watch(setProfile);
    const unsubscribe = cache.subscribe(setProfile);
    return () => {
      unsubscribe();
      unwatch();
    };
  }, [cache]);
  return profile;
}

let shared: OfficeProfileCache | undefined;

/** The page's one cache, reading through the page's service client. */
export function officeProfileCache(read?: () => Promise<OfficeProfile>): OfficeProfileCache {
  shared ??= new OfficeProfileCache(read ?? (async () => (await import('./service/app-services')).appServices().api.readOfficeProfile()));
  return shared;
}
