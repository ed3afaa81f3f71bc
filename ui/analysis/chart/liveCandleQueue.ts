// Live candles wait here for the next animation frame. Each one handed to the chart kit makes
// it recalculate every indicator over all its candles and lay the chart out again, yet only
// the last state before a frame is ever seen; a busy instrument ticks many times a frame.
//
// The market moves every instrument in the same instant, so the six charts of a dashboard all
// have a candle waiting in the same frame; drawn together they make one long frame and the
// window stutters. The charts of a window therefore take turns, one per frame.
import type { Candle } from './candles';

export interface FrameScheduler {
  request(run: () => void): number;
  cancel(id: number): void;
}

export const animationFrames: FrameScheduler = {
  request: (run) => requestAnimationFrame(() => run()),
  cancel: (id) => cancelAnimationFrame(id),
};

/**
 * Frames shared by the charts of a window: each frame runs at most `perFrame` of the waiting
 * requests, oldest first; the rest wait for the frames after it.
 */
export function takingTurns(perFrame: number, frames: FrameScheduler = animationFrames): FrameScheduler {
  const waiting = new Map<number, () => void>();
  let nextId = 1;
  let scheduled = false;
  const frame = () => {
    scheduled = false;
    const due = [...waiting].slice(0, perFrame);
    for (const [id] of due) waiting.delete(id);
    if (waiting.size > 0) {
      scheduled = true;
      frames.request(frame);
    }
    for (const [, run] of due) run();
  };
  return {
    request(run) {
      const id = nextId++;
      waiting.set(id, run);
      if (!scheduled) {
        scheduled = true;
        frames.request(frame);
      }
      return id;
    },
    cancel: (id) => void waiting.delete(id),
  };
}

/** The turns of this window's charts. */
export const windowChartFrames = takingTurns(1);

export class LiveCandleQueue {
  private pending: Candle[] = [];
  private frame: number | null = null;
  private target: ((candle: Candle) => void) | null = null;

  constructor(private readonly frames: FrameScheduler = windowChartFrames) {}

  /** Where candles go: the chart's live-update function, or null when the chart withdraws it. */
  setTarget(target: ((candle: Candle) => void) | null): void {
    this.target = target;
    // Withdrawn on a reset: the rebuild that follows draws from the held ticks, these included.
    if (target === null) this.clear();
  }

  hasTarget(): boolean {
    return this.target !== null;
  }

  /**
   * Queues a live candle. A candle of the same bucket as the last queued replaces it; a later
   * bucket queues behind it, so a candle closed within the frame still reaches the chart.
   */
  add(candle: Candle): void {
    if (this.target === null) return;
    const last = this.pending[this.pending.length - 1];
    if (last && last.timestamp === candle.timestamp) this.pending[this.pending.length - 1] = candle;
    else this.pending.push(candle);
    if (this.frame === null) this.frame = this.frames.request(() => this.flush());
  }

  /** The newest queued candle, which the next live tick builds on before the chart has it. */
  newest(): Candle | null {
    return this.pending[this.pending.length - 1] ?? null;
  }

  flush(): void {
    this.frame = null;
    const candles = this.pending;
    this.pending = [];
    const target = this.target;
    if (target) for (const candle of candles) target(candle);
  }

  clear(): void {
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
    this.pending = [];
  }
}
