// Which answers a page takes in when reads and writes of the same data overlap: only the newest read's answer is
// applied, and a read's answer is merged with the records the service confirmed after that read began. Plain
// functions, for stores and long-lived modules; the main page's screens use them through the hooks of
// main/service/use-repeat-while.ts, under its read hook (use-service-read.ts).

/**
 * For reads of one thing that may overlap: call the answer at the start of each read; what it answers then tells
 * whether that read is still the newest, so an older answer arriving last is dropped instead of taking back what a
 * newer one brought. Starting a read only to drop every one on its way (a sign-out, a selection emptied) is fine.
 */
export function newestReads(): () => () => boolean {
  let started = 0;
  return () => {
    const read = ++started;
    return () => read === started;
  };
}

/**
 * For a list read again while the user changes or adds its records: a read begun before the service confirmed such
 * a write cannot know it. `note` each confirmed record; `begin` at the start of a read gives the merge for its
 * answer, in which a record written since then replaces the read's copy, or comes first (newest first) when the
 * read does not hold it yet.
 */
export interface WrittenMeanwhile<T extends { id: string }> {
  note: (record: T) => void;
  begin: () => (read: readonly T[]) => T[];
}

export function writtenMeanwhile<T extends { id: string }>(): WrittenMeanwhile<T> {
  const written: { at: number; record: T }[] = [];
  let clock = 0;
  return {
    note: (record) => {
      clock += 1;
      written.push({ at: clock, record });
    },
    begin: () => {
      const since = clock;
      return (read) => {
        const meanwhile = new Map<string, T>();
        for (const { at, record } of written) if (at > since) meanwhile.set(record.id, record);
        const merged = read.map((item) => {
          const newer = meanwhile.get(item.id);
          meanwhile.delete(item.id);
          return newer ?? item;
        });
        return [...[...meanwhile.values()].reverse(), ...merged];
      };
    },
  };
}
