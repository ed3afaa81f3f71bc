// The terminal's few JSON records live in the web view's persistent key-value store.
// Storage can be missing (tests, private modes), full or hold text written by an older
// build; none of that may break a caller, so every operation here swallows its failure
// and reports it as "absent" or "not saved".

export interface KeyValueBackend {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function defaultBackend(): KeyValueBackend | null {
  try {
    return typeof globalThis.localStorage === 'undefined' ? null : globalThis.localStorage;
  } catch {
    return null;
  }
}

let backendOverride: KeyValueBackend | null = null;

/** Points the module at another backend (tests use an in-memory one); null restores the default. */
export function setStorageBackend(backend: KeyValueBackend | null): void {
  backendOverride = backend;
}

function backend(): KeyValueBackend | null {
  return backendOverride ?? defaultBackend();
}

/** The raw text under a key, or null when there is none or storage cannot be read. */
export function readText(key: string): string | null {
  try {
    return backend()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** The parsed value under a key; text that does not parse counts as absent. */
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Stores a value as JSON; returns the error instead of throwing so callers can log it their way. */
export function writeJson(key: string, value: unknown): Error | null {
  try {
    const store = backend();
    if (!store) return new Error('persistent storage is not available');
    store.setItem(key, JSON.stringify(value));
    return null;
  } catch (error) {
    return error instanceof Error ? error : new Error(String(error));
  }
}

export function removeKey(key: string): void {
  try {
    backend()?.removeItem(key);
  } catch {
    // Nothing to do: a key we cannot remove is also one we cannot read back.
  }
}

/** A Map-backed store for tests and for pages without persistent storage. */
export function createMemoryBackend(initial: Record<string, string> = {}): KeyValueBackend & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  };
}
