// Prices tick many times a second, but a payoff curve a trader reads does not need to move
// faster than once a second; the inputs of the payoff chart pass through here first.
import type { Timers } from './straddleSeries';

export const CALM_INTERVAL_MS = 1000;

export interface Calmer<T> {
  push: (value: T) => void;
  dispose: () => void;
}

/**
 * Passes values on at most once per interval: the first at once, a change inside the
 * interval when it is over, the latest value winning. Equal values are not passed on.
 */
export function createCalmer<T>(
  deliver: (value: T) => void,
  deps: { now: () => number; timers: Pick<Timers, 'setTimeout' | 'clearTimeout'>; intervalMs?: number; isSame?: (a: T, b: T) => boolean },
): Calmer<T> {
  const interval = deps.intervalMs ?? CALM_INTERVAL_MS;
  const isSame = deps.isSame ?? Object.is;
  let lastDelivery = -Infinity;
  let delivered: { value: T } | null = null;
  let pending: { value: T } | null = null;
  let timer: unknown = null;

  const flush = () => {
    timer = null;
    if (!pending) return;
    const { value } = pending;
    pending = null;
    if (delivered && isSame(delivered.value, value)) return;
    delivered = { value };
    lastDelivery = deps.now();
    deliver(value);
  };

  return {
    push(value) {
      pending = { value };
      if (timer !== null) return;
      const wait = lastDelivery + interval - deps.now();
      if (wait <= 0) flush();
      else timer = deps.timers.setTimeout(flush, wait);
    },
    dispose() {
      if (timer !== null) deps.timers.clearTimeout(timer);
      timer = null;
      pending = null;
    },
  };
}
