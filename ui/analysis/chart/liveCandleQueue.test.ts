import { describe, expect, it } from 'vitest';
import type { Candle } from './candles';
import { drawsAlike, LiveCandleQueue, takingTurns, type FrameScheduler } from './liveCandleQueue';

/** Frames that run only when the test says a frame has come. */
function manualFrames() {
  let next = 1;
  const waiting = new Map<number, () => void>();
  const frames: FrameScheduler = {
    request(run) {
      waiting.set(next, run);
      return next++;
    },
    cancel: (id) => void waiting.delete(id),
  };
  const frame = () => {
    const runs = [...waiting.values()];
    waiting.clear();
    runs.forEach((run) => run());
  };
  return { frames, frame, waiting: () => waiting.size };
}

const MINUTE = 60_000;
const candle = (timestamp: number, close: number): Candle => ({ timestamp, open: 100, high: Math.max(100, close), low: Math.min(100, close), close, volume: 1, vwap: null });

/** Runs `frames` frames and says, frame by frame, how many things ran in each. */
function countPerFrame(frame: () => void, count: () => number, frames: number): number[] {
  const perFrame: number[] = [];
  for (let i = 0; i < frames; i++) {
    const before = count();
    frame();
    perFrame.push(count() - before);
  }
  return perFrame;
}

describe('live candles wait for the next frame', () => {
  it('hands the chart the last state of each bucket once per frame, a closed bucket before the new one', () => {
    const { frames, frame, waiting } = manualFrames();
    const queue = new LiveCandleQueue(frames);
    const drawn: Array<[number, number]> = [];
    queue.setTarget((c) => drawn.push([c.timestamp, c.close]));

    queue.add(candle(0, 101));
    queue.add(candle(0, 102));
    expect(queue.newest()).toEqual(candle(0, 102));
    queue.add(candle(MINUTE, 103));
    queue.add(candle(MINUTE, 99));
    expect(waiting()).toBe(1);
    expect(drawn).toEqual([]);
    frame();
    expect(drawn).toEqual([
      [0, 102],
      [MINUTE, 99],
    ]);
    expect(queue.newest()).toBeNull();

    queue.add(candle(MINUTE, 104));
    frame();
    expect(drawn.at(-1)).toEqual([MINUTE, 104]);
    frame();
    expect(drawn).toHaveLength(3);
  });

  it('drops what waits when the chart withdraws its live update, and takes nothing until it hands one over', () => {
    const { frames, frame, waiting } = manualFrames();
    const queue = new LiveCandleQueue(frames);
    const drawn: number[] = [];
    queue.add(candle(0, 101));
    expect(queue.newest()).toBeNull();
    queue.setTarget((c) => drawn.push(c.close));
    queue.add(candle(0, 102));
    queue.setTarget(null);
    expect(waiting()).toBe(0);
    expect(queue.newest()).toBeNull();
    frame();
    expect(drawn).toEqual([]);
  });
});

describe('the charts of a window take turns', () => {
  it('runs one waiting chart per frame, oldest first; one that stops waiting loses its turn', () => {
    const { frames, frame, waiting } = manualFrames();
    const turns = takingTurns(1, frames);
    const ran: string[] = [];
    turns.request(() => ran.push('a'));
    const b = turns.request(() => ran.push('b'));
    turns.request(() => ran.push('c'));
    expect(waiting()).toBe(1);
    frame();
    expect(ran).toEqual(['a']);
    turns.cancel(b);
    frame();
    expect(ran).toEqual(['a', 'c']);
    expect(waiting()).toBe(0);
    // A chart that asks again during its turn waits for the next frame.
    turns.request(() => {
      ran.push('d');
      turns.request(() => ran.push('e'));
    });
    frame();
    expect(ran).toEqual(['a', 'c', 'd']);
    frame();
    expect(ran).toEqual(['a', 'c', 'd', 'e']);
  });

  it('six charts with a candle each in the same frame reach their kits over six frames', () => {
    const { frames, frame } = manualFrames();
    const turns = takingTurns(1, frames);
    const drawnPerFrame: number[] = [];
    let drawn = 0;
    const queues = Array.from({ length: 6 }, () => {
      const queue = new LiveCandleQueue(turns);
      queue.setTarget(() => (drawn += 1));
      return queue;
    });
    queues.forEach((queue, i) => queue.add(candle(0, 100 + i)));
    for (let i = 0; i < 7; i++) {
      drawn = 0;
      frame();
      drawnPerFrame.push(drawn);
    }
    expect(drawnPerFrame).toEqual([1, 1, 1, 1, 1, 1, 0]);
  });

  it('with a turn every second frame, six charts reach their kits on alternate frames, and a lone chart after a quiet spell goes at once', () => {
    const { frames, frame, waiting } = manualFrames();
    const turns = takingTurns(1, frames, 2);
    let drawn = 0;
    const queues = Array.from({ length: 6 }, () => {
      const queue = new LiveCandleQueue(turns, frames);
      queue.setTarget(() => (drawn += 1));
      return queue;
    });
    queues.forEach((queue, i) => queue.add(candle(0, 100 + i)));
    expect(countPerFrame(frame, () => drawn, 13)).toEqual([1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0]);
    // The rest after the last turn is over: nothing keeps asking for frames.
    expect(waiting()).toBe(0);

    queues[2].add(candle(0, 110));
    expect(countPerFrame(frame, () => drawn, 1)).toEqual([1]);
    // A chart asking during the rest waits for the end of it.
    queues[3].add(candle(0, 111));
    expect(countPerFrame(frame, () => drawn, 2)).toEqual([0, 1]);
  });
});

describe('a candle that would draw what the chart shows stays out of the kit', () => {
  const base: Candle = { timestamp: MINUTE, open: 100, high: 101, low: 99, close: 100.5, volume: 40, vwap: 100.2 };
  it.each<[string, Partial<Candle>, boolean]>([
    ['the same candle', {}, true],
    ['prices apart by less than half a paisa', { close: 100.5 + 0.004, high: 101 - 0.004 }, true],
    ['volume apart by less than half a unit', { volume: 40.3 }, true],
    ['a close a paisa apart', { close: 100.51 }, false],
    ['a new high', { high: 101.05 }, false],
    ['a new low', { low: 98.95 }, false],
    ['another open', { open: 100.05 }, false],
    ['one more unit of volume', { volume: 41 }, false],
    ['another average price', { vwap: 100.25 }, false],
    ['an average price where there was none', { vwap: null }, false],
    ['the next bucket', { timestamp: 2 * MINUTE }, false],
  ])('%s: alike %s', (_name, change, alike) => {
    expect(drawsAlike({ ...base, ...change }, base)).toBe(alike);
  });

  it('withholds it, yet the next tick builds on it; a new target takes its first candle whatever the last one was', () => {
    const { frames, frame } = manualFrames();
    const queue = new LiveCandleQueue(frames, frames);
    const drawn: number[] = [];
    queue.setTarget((c) => drawn.push(c.close));
    queue.add(candle(0, 101));
    frame();
    const alike = { ...candle(0, 101), close: 101.001 };
    queue.add(alike);
    frame();
    expect(drawn).toEqual([101]);
    expect(queue.newest()).toBe(alike);
    queue.add(candle(0, 102));
    frame();
    expect(drawn).toEqual([101, 102]);
    expect(queue.newest()).toBeNull();

    // The chart was rebuilt: its new initial load may hold anything, so nothing is withheld.
    queue.setTarget(null);
    queue.setTarget((c) => drawn.push(c.close));
    queue.add(candle(0, 102));
    frame();
    expect(drawn).toEqual([101, 102, 102]);
  });
});

describe('what follows a chart\'s turn', () => {
  it('runs right after the candles reach the chart when one waits, else on the next plain frame, and survives a withdrawn target', () => {
    const turnFrames = manualFrames();
    const plainFrames = manualFrames();
    const queue = new LiveCandleQueue(turnFrames.frames, plainFrames.frames);
    const events: string[] = [];
    queue.setTarget((c) => events.push(`candle ${c.close}`));

    queue.add(candle(0, 101));
    queue.afterTurn(() => events.push('header'));
    plainFrames.frame();
    expect(events).toEqual([]);
    turnFrames.frame();
    expect(events).toEqual(['candle 101', 'header']);

    queue.afterTurn(() => events.push('header without a candle'));
    expect(plainFrames.waiting()).toBe(1);
    plainFrames.frame();
    expect(events.at(-1)).toBe('header without a candle');

    queue.add(candle(0, 102));
    queue.afterTurn(() => events.push('header after a reset'));
    queue.setTarget(null);
    turnFrames.frame();
    plainFrames.frame();
    expect(events.slice(-1)).toEqual(['header after a reset']);
    expect(events).not.toContain('candle 102');
  });
});
