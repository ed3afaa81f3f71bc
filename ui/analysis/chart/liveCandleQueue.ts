// Live candles wait here for the next animation frame. Each one handed to the chart kit makes
// it recalculate every indicator over all its candles and lay the chart out again, yet only
// the last state before a frame is ever seen; a busy instrument ticks many times a frame.
import type { Candle } from './candles';

export interface FrameScheduler {
  request(run: () => void): number;
  cancel(id: number): void;
}

export const animationFrames: FrameScheduler = {
  request: (run) => requestAnimationFrame(() => run()),
  cancel: (id) => cancelAnimationFrame(id),
};

export class LiveCandleQueue {
  private pending: Candle[] = [];
  private frame: number | null = null;
  private target: ((candle: Candle) => void) | null = null;

  constructor(private readonly frames: FrameScheduler = animationFrames) {}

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
