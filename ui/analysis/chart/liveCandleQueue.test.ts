import { describe, expect, it } from 'vitest';
import type { Candle } from './candles';
import { LiveCandleQueue, takingTurns, type FrameScheduler } from './liveCandleQueue';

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
});
