// Paces a chart's redraws. OI updates of the shown expiry arrive many times a second and each
// one would rebuild and repaint whole bar charts, work that a trader's eye cannot use at that
// rate and that the window's frames pay for. A redraw after a quiet spell happens at once;
// during a burst the latest value is drawn when the gap has passed, so the chart always ends
// on the newest data. A change of view (another index or expiry) is drawn at once.

export interface PacerClock {
  now(): number;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export interface RedrawPacer<T> {
  /** The newest value to draw; `view` names what is shown, a new one is drawn at once. */
  offer(value: T, view?: string): void;
  dispose(): void;
}

const realClock: PacerClock = {
  now: () => performance.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export function createRedrawPacer<T>(draw: (value: T) => void, gapMs: number, clock: PacerClock = realClock): RedrawPacer<T> {
  let lastDraw = Number.NEGATIVE_INFINITY;
  let lastView: string | undefined;
  let timer: unknown = null;
  let waiting: { value: T } | null = null;

  const drawNow = (value: T) => {
    waiting = null;
    lastDraw = clock.now();
    draw(value);
  };

  return {
    offer(value, view) {
      const newView = view !== lastView;
      lastView = view;
      if (newView || (timer === null && clock.now() - lastDraw >= gapMs)) {
        if (timer !== null) clock.clearTimer(timer);
        timer = null;
        drawNow(value);
        return;
      }
      waiting = { value };
      if (timer !== null) return;
      timer = clock.setTimer(() => {
        timer = null;
        if (waiting) drawNow(waiting.value);
      }, Math.max(0, lastDraw + gapMs - clock.now()));
    },
    dispose() {
      if (timer !== null) clock.clearTimer(timer);
      timer = null;
      waiting = null;
    },
  };
}
