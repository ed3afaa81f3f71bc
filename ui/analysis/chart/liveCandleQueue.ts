// Live candles wait here for the next animation frame. Each one handed to the chart kit makes
// it recalculate every indicator over all its candles and lay the chart out again, yet only
// the last state before a frame is ever seen; a busy instrument ticks many times a frame.
//
// The market moves every instrument in the same instant, so the six charts of a dashboard all
// have a candle waiting in the same frame; drawn together they make one long frame and the
// window stutters. The charts of a window therefore take turns, one at a time.
//
// A candle the kit takes is laid out in that frame and painted in the next (the kit paints its
// canvases on a frame of its own), so one turn spans two frames: a chart taking its turn every
// frame puts one chart's layout and the previous chart's painting into each frame, while a
// turn every second frame leaves each frame half of that.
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
 * Frames a window's charts share: every `framesPerTurn`-th frame runs at most `perFrame` of
 * the waiting requests, oldest first; the rest wait for the turns after it.
 */
export function takingTurns(perFrame: number, frames: FrameScheduler = animationFrames, framesPerTurn = 1): FrameScheduler {
  const waiting = new Map<number, () => void>();
  let nextId = 1;
  let scheduled = false;
  // Frames still to pass before the next turn; counted only while frames are requested, so a
  // request after a quiet spell runs on the very next frame.
  let resting = 0;
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    frames.request(frame);
  };
  const frame = () => {
    scheduled = false;
    if (resting > 0) {
      resting -= 1;
      if (resting > 0 || waiting.size > 0) schedule();
      return;
    }
    const due = [...waiting].slice(0, perFrame);
    for (const [id] of due) waiting.delete(id);
    if (due.length > 0) resting = framesPerTurn - 1;
    if (waiting.size > 0 || resting > 0) schedule();
    for (const [, run] of due) run();
  };
  return {
    request(run) {
      const id = nextId++;
      waiting.set(id, run);
      schedule();
      return id;
    },
    cancel: (id) => void waiting.delete(id),
  };
}

/**
 * How many frames pass between two charts' turns. The paper market moves every leg about four
 * times a second (every ~260 ms, some 15 frames), so six charts at two frames a turn all draw
 * the same market step within 12 frames and none falls a step behind; one frame a turn left a
 * chart's layout and another's painting in every frame of a step and missed frames on a
 * loaded two-core machine.
 */
export const FRAMES_PER_CHART_TURN = 2;

/** The turns of this window's charts. */
export const windowChartFrames = takingTurns(1, animationFrames, FRAMES_PER_CHART_TURN);

/** Whether two candles draw alike at the chart's precision: prices to the paisa, whole volume. */
export function drawsAlike(a: Candle, b: Candle): boolean {
  const paise = (value: number) => Math.round(value * 100);
  const vwap = (candle: Candle) => (candle.vwap === null ? null : paise(candle.vwap));
  return (
    a.timestamp === b.timestamp &&
    paise(a.open) === paise(b.open) &&
    paise(a.high) === paise(b.high) &&
    paise(a.low) === paise(b.low) &&
    paise(a.close) === paise(b.close) &&
    Math.round(a.volume) === Math.round(b.volume) &&
    vwap(a) === vwap(b)
  );
}

export class LiveCandleQueue {
  private pending: Candle[] = [];
  /** The last candle the chart took, and one withheld since because it drew alike. */
  private handed: Candle | null = null;
  private withheld: Candle | null = null;
  private frame: number | null = null;
  private target: ((candle: Candle) => void) | null = null;
  private followers: Array<() => void> = [];
  private followerFrame: number | null = null;

  /**
   * `frames` are the chart's turns; `plainFrames` serve what follows a turn when no candle
   * waits for one.
   */
  constructor(
    private readonly frames: FrameScheduler = windowChartFrames,
    private readonly plainFrames: FrameScheduler = animationFrames,
  ) {}

  /**
   * Runs `run` with the chart's next turn, right after the waiting candles reach the chart, or
   * on the next frame when none wait. Whatever else a tick changes on screen (the panel's
   * header) then changes in the frame the chart is painted in: every frame that changes
   * anything costs the window a composite of all its canvases, so changes travel together.
   */
  afterTurn(run: () => void): void {
    this.followers.push(run);
    if (this.frame === null) this.followOnPlainFrame();
  }

  /** Where candles go: the chart's live-update function, or null when the chart withdraws it. */
  setTarget(target: ((candle: Candle) => void) | null): void {
    this.target = target;
    // What the chart drew before is unknown to a new target: its first candle always goes.
    this.handed = null;
    this.withheld = null;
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

  /**
   * The newest candle not yet in the chart, which the next live tick builds on: the last
   * queued one, or the last withheld because the chart already drew it alike.
   */
  newest(): Candle | null {
    return this.pending[this.pending.length - 1] ?? this.withheld;
  }

  /**
   * Hands the queued candles to the chart, except one that would draw exactly what the chart
   * already shows: the kit would recalculate, lay out and paint the chart for nothing.
   */
  flush(): void {
    this.frame = null;
    const candles = this.pending;
    this.pending = [];
    const target = this.target;
    if (target) {
      for (const candle of candles) {
        if (this.handed !== null && drawsAlike(candle, this.handed)) {
          this.withheld = candle;
          continue;
        }
        this.handed = candle;
        this.withheld = null;
        target(candle);
      }
    }
    this.runFollowers();
  }

  clear(): void {
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
    this.pending = [];
    this.handed = null;
    this.withheld = null;
    // What waited for the turn still runs, on a frame of its own.
    if (this.followers.length > 0) this.followOnPlainFrame();
  }

  private followOnPlainFrame(): void {
    if (this.followerFrame !== null) return;
    this.followerFrame = this.plainFrames.request(() => this.runFollowers());
  }

  private runFollowers(): void {
    if (this.followerFrame !== null) this.plainFrames.cancel(this.followerFrame);
    this.followerFrame = null;
    const followers = this.followers;
    this.followers = [];
    for (const run of followers) run();
  }
}
