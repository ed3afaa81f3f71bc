import { describe, expect, it } from 'vitest';
import type { Candle } from './candles';
import { LiveCandleQueue, type FrameScheduler } from './liveCandleQueue';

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
