import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createCalmer } from './calming';
import { getPositionsSignature } from './payoff';
import { browserTimers } from './straddleSeries';

describe('createCalmer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('passes the first value at once and the latest of a burst when the second is over', () => {
    const seen: number[] = [];
    const calmer = createCalmer<number>((v) => seen.push(v), { now: () => Date.now(), timers: browserTimers });
    calmer.push(23500);
    for (const spot of [23501, 23502, 23503]) {
      vi.advanceTimersByTime(100);
      calmer.push(spot);
    }
    expect(seen).toEqual([23500]);
    vi.advanceTimersByTime(699);
    expect(seen).toEqual([23500]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual([23500, 23503]);
    // Quiet for longer than a second: the next change goes straight through.
    vi.advanceTimersByTime(5000);
    calmer.push(23510);
    expect(seen).toEqual([23500, 23503, 23510]);
  });

  it('drops a burst that ends where it started and stops on dispose', () => {
    const seen: string[] = [];
    const calmer = createCalmer<string>((v) => seen.push(v), { now: () => Date.now(), timers: browserTimers });
    calmer.push('2:-130');
    calmer.push(getPositionsSignature([{ netQty: -65 }, { netQty: -65 }]));
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual(['2:-130']);
    calmer.push('3:-130');
    expect(seen).toEqual(['2:-130', '3:-130']);
    calmer.push('4:-195');
    calmer.dispose();
    vi.advanceTimersByTime(5000);
    expect(seen).toEqual(['2:-130', '3:-130']);
  });
});
