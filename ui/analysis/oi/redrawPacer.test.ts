import { describe, expect, it } from 'vitest';
import { createRedrawPacer } from './redrawPacer';

function setUp() {
  let now = 1_000;
  const timers = new Map<number, { at: number; run: () => void }>();
  let next = 1;
  const drawn: Array<[number, string]> = [];
  const pacer = createRedrawPacer<string>((value) => drawn.push([now, value]), 500, {
    now: () => now,
    setTimer: (run, ms) => (timers.set(next, { at: now + ms, run }), next++),
    clearTimer: (handle) => void timers.delete(handle as number),
  });
  const advance = (ms: number) => {
    now += ms;
    for (const [id, timer] of [...timers]) {
      if (timer.at > now) continue;
      timers.delete(id);
      timer.run();
    }
  };
  return { pacer, drawn, advance, timers };
}

describe('chart redraw pacing', () => {
  it('draws at once after a quiet spell and the newest value of a burst when the gap is over', () => {
    const { pacer, drawn, advance } = setUp();
    pacer.offer('a', 'NIFTY 22 Dec');
    advance(100);
    pacer.offer('b', 'NIFTY 22 Dec');
    advance(100);
    pacer.offer('c', 'NIFTY 22 Dec');
    advance(299);
    expect(drawn).toEqual([[1_000, 'a']]);
    advance(1);
    expect(drawn).toEqual([[1_000, 'a'], [1_500, 'c']]);
    advance(2_000);
    pacer.offer('d', 'NIFTY 22 Dec');
    expect(drawn.at(-1)).toEqual([3_500, 'd']);
  });

  it('draws another view at once and drops what waited for the old one', () => {
    const { pacer, drawn, advance } = setUp();
    pacer.offer('a', 'NIFTY 22 Dec');
    advance(100);
    pacer.offer('b', 'NIFTY 22 Dec');
    pacer.offer('x', 'NIFTY 29 Dec');
    advance(1_000);
    expect(drawn.map(([, v]) => v)).toEqual(['a', 'x']);
  });

  it('draws nothing more once disposed', () => {
    const { pacer, drawn, advance, timers } = setUp();
    pacer.offer('a');
    pacer.offer('b');
    pacer.dispose();
    advance(1_000);
    expect(drawn.map(([, v]) => v)).toEqual(['a']);
    expect(timers.size).toBe(0);
  });
});
