// Label tables are plain objects, and the words looked up in them come from the service or the program: only a
// table's own entries count, so a word such as "constructor" or "toString" reads as unknown instead of finding what
// every object inherits.

/** The entry the table itself holds for `key`; undefined for a missing key or one only inherited. */
export function ownEntry<T>(table: Readonly<Record<string, T>>, key: string | null | undefined): T | undefined {
  return key != null && Object.hasOwn(table, key) ? table[key] : undefined;
}
