// The manager's stored records. Rules and manual strategies are written 500 ms after the last
// change of their list, so a burst of edits costs one write; the move-hedges flags on every change.
import { readText, writeJson } from '../../state/persistentStorage';
import { isRecord } from '../../services/fieldReading';
import type { ManualStrategy, MoveHedgesMap, Rule } from './types';

export const RULES_KEY = 'ndRules';
export const MANUAL_STRATEGIES_KEY = 'ndManualStrategies';
export const MOVE_HEDGES_KEY = 'moveHedgesMap';
export const SAVE_DELAY_MS = 500;

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

function readList<T>(key: string, accept: (value: Record<string, unknown>) => boolean): T[] {
  const text = readText(key);
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) throw new Error('not a list');
    return value.filter((entry): entry is Record<string, unknown> => isRecord(entry) && accept(entry)) as unknown as T[];
  } catch (error) {
    console.error(`Failed to load ${key}:`, error);
    return [];
  }
}

export function loadRules(): Rule[] {
  return readList<Rule>(RULES_KEY, (rule) => typeof rule.strategyId === 'string' && (rule.type === 'ltp_diff' || rule.type === 'ltp_check'));
}

export function loadManualStrategies(): ManualStrategy[] {
  return readList<ManualStrategy>(MANUAL_STRATEGIES_KEY, (strategy) => typeof strategy.id === 'string' && Array.isArray(strategy.legIds));
}

export function loadMoveHedges(): MoveHedgesMap {
  const text = readText(MOVE_HEDGES_KEY);
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    if (!isRecord(value)) return {};
    const map: MoveHedgesMap = {};
    for (const [key, flag] of Object.entries(value)) if (typeof flag === 'boolean') map[key] = flag;
    return map;
  } catch {
    return {};
  }
}

export function saveMoveHedges(map: MoveHedgesMap): void {
  const error = writeJson(MOVE_HEDGES_KEY, map);
  if (error) console.error('Failed to save moveHedgesMap:', error);
}

/** One pending write per key; each call restarts the wait. `flush` writes at once (window closing). */
export function createDebouncedWriter(key: string, timers: Timers, delayMs = SAVE_DELAY_MS) {
  let handle: unknown = null;
  let latest: unknown;
  const write = () => {
    handle = null;
    const error = writeJson(key, latest);
    if (error) console.error(`Failed to save ${key}:`, error);
  };
  return {
    schedule(value: unknown): void {
      latest = value;
      if (handle !== null) timers.clearTimeout(handle);
      handle = timers.setTimeout(write, delayMs);
    },
    flush(): void {
      if (handle === null) return;
      timers.clearTimeout(handle);
      write();
    },
  };
}
