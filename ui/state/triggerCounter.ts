// Price triggers must not fire on one stray tick: a condition has to hold for a number of
// consecutive, distinct ticks. Each monitor owns its own counter.
import { readIntegerOrNull } from '../services/fieldReading';

export interface TriggerCounter {
  /** Whether the trigger fires now; a fired key starts again from zero. */
  evaluate(key: string, condition: boolean, required: unknown, tickValue?: unknown): boolean;
  reset(key: string): void;
  clear(): void;
  count(key: string): number;
}

export function createTriggerCounter(): TriggerCounter {
  const counts = new Map<string, number>();
  const lastTicks = new Map<string, unknown>();

  const forget = (key: string): void => {
    counts.delete(key);
    lastTicks.delete(key);
  };

  return {
    evaluate(key, condition, required, tickValue) {
      const read = readIntegerOrNull(required);
      const needed = read !== null && read >= 1 ? read : 1;
      if (!condition) {
        forget(key);
        return false;
      }
      if (tickValue !== undefined && tickValue !== null) {
        const hadPrevious = lastTicks.has(key);
        const previous = lastTicks.get(key);
        lastTicks.set(key, tickValue);
        // The same tick delivered again is not new evidence.
        if (hadPrevious && previous === tickValue) return false;
      }
      const count = (counts.get(key) ?? 0) + 1;
      if (count >= needed) {
        forget(key);
        return true;
      }
      counts.set(key, count);
      return false;
    },
    reset: forget,
    clear() {
      counts.clear();
      lastTicks.clear();
    },
    count: (key) => counts.get(key) ?? 0,
  };
}
