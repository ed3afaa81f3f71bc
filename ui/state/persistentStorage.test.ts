import { afterEach, expect, it } from 'vitest';
import { createMemoryBackend, readJson, readText, removeKey, setStorageBackend, writeJson } from './persistentStorage';

afterEach(() => setStorageBackend(null));

it('round-trips JSON and treats text that does not parse as absent', () => {
  const backend = createMemoryBackend({ broken: '{"a":' });
  setStorageBackend(backend);
  expect(writeJson('automations', [{ id: 1 }])).toBeNull();
  expect(readJson('automations')).toEqual([{ id: 1 }]);
  expect(readJson('broken')).toBeUndefined();
  expect(readJson('missing')).toBeUndefined();
  removeKey('automations');
  expect(readText('automations')).toBeNull();
});

it('never throws into a caller when storage itself fails', () => {
  const failing = () => {
    throw new Error('SecurityError');
  };
  setStorageBackend({ getItem: failing, setItem: failing, removeItem: failing });
  expect(readText('k')).toBeNull();
  expect(readJson('k')).toBeUndefined();
  expect(writeJson('k', 1)).toBeInstanceOf(Error);
  expect(() => removeKey('k')).not.toThrow();
  expect(writeJson('k', { self: 1n })).toBeInstanceOf(Error);
});

it.skipIf(typeof globalThis.localStorage !== 'undefined')('reports missing storage instead of throwing', () => {
  expect(readText('k')).toBeNull();
  expect(writeJson('k', 1)?.message).toBe('persistent storage is not available');
});
