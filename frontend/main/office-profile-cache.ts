// One office profile shared by the sidebar logo and the context panel: a stored value, one request at a time and
// the components waiting for it. A failed read leaves the stored value as it was.
import { useEffect, useState } from 'react';
import type { OfficeProfile } from '../shared/service-surface';

type Listener = (profile: OfficeProfile | null) => void;

export class OfficeProfileCache {
  #value: OfficeProfile | null = null;
  #request: Promise<void> | null = null;
  #listeners = new Set<Listener>();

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

  /** Replaces the stored value, as after the settings screen saved the profile. */
  set(profile: OfficeProfile): void {
    this.#value = profile;
  }

  async #load(): Promise<void> {
    let outcome: OfficeProfile | null;
    try {
      outcome = await this.read();
      this.#value = outcome;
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

/** The office profile for a component: the stored value at once, then the outcome of the read it starts. */
export function useOfficeProfile(cache: OfficeProfileCache): OfficeProfile | null {
  const [profile, setProfile] = useState<OfficeProfile | null>(cache.value);
  useEffect(() => cache.subscribe(setProfile), [cache]);
  return profile;
}

let shared: OfficeProfileCache | undefined;

/** The page's one cache, reading through the page's service client. */
export function officeProfileCache(read?: () => Promise<OfficeProfile>): OfficeProfileCache {
  shared ??= new OfficeProfileCache(read ?? (async () => (await import('./service/app-services')).appServices().api.readOfficeProfile()));
  return shared;
}
