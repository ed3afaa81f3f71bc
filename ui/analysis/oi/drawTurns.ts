// The window's charts take turns to draw: at most one chart's new option per animation frame.
// An OI update of the shown expiry moves the Open Interest and Max Pain charts together (and
// OI vs Time when a chosen leg moved), in the frame the table renders it too. Each chart's
// redraw fits a frame; all of them in one frame do not, and that frame is the one dropped.

export interface FrameClock {
  requestFrame(run: () => void): unknown;
}

export interface DrawTurns {
  /** Queues a chart's draw. A chart already waiting keeps its place and draws the newest. */
  request(chart: object, draw: () => void): void;
  /** Forgets a chart's waiting draw: the chart is gone. */
  cancel(chart: object): void;
}

const browserFrames: FrameClock = { requestFrame: (run) => requestAnimationFrame(run) };

export function createDrawTurns(clock: FrameClock = browserFrames): DrawTurns {
  // A map keeps the order in which charts first asked, whatever they asked since.
  const waiting = new Map<object, () => void>();
  let scheduled = false;

  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    clock.requestFrame(turn);
  };

  function turn() {
    scheduled = false;
    const first = waiting.entries().next();
    if (first.done) return;
    const [chart, draw] = first.value;
    waiting.delete(chart);
    if (waiting.size > 0) schedule();
    draw();
  }

  return {
    request(chart, draw) {
      waiting.set(chart, draw);
      schedule();
    },
    cancel(chart) {
      waiting.delete(chart);
    },
  };
}

/** The turns of every chart of the window. */
export const chartDrawTurns = createDrawTurns();
