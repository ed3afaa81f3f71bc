// What a chart panel draws from its session besides the statistics line. A live tick changes
// the tick count and little else; the panel (its header, messages and overlays) renders again
// only when one of these changes, and the statistics line follows every tick on its own.
import type { ChartSessionView } from './chartSession';

export interface PanelView {
  loading: boolean;
  error: string | null;
  historyCount: number;
  /** Whether any of today's ticks are held (the "no data" message reads it), not how many. */
  hasTicks: boolean;
  /** The drawn candles' count and newest time: the overlays are drawn again when they change. */
  candleCount: number;
  newestCandle: number | null;
}

export const initialPanelView: PanelView = { loading: true, error: null, historyCount: 0, hasTicks: false, candleCount: 0, newestCandle: null };

export function panelViewOf(view: ChartSessionView, candleCount: number, newestCandle: number | null): PanelView {
  return { loading: view.loading, error: view.error, historyCount: view.historyCount, hasTicks: view.tickCount > 0, candleCount, newestCandle };
}

/** The view to keep: the one held when nothing the panel draws changed, so that it does not render. */
export function nextPanelView(held: PanelView, next: PanelView): PanelView {
  const same =
    held.loading === next.loading &&
    held.error === next.error &&
    held.historyCount === next.historyCount &&
    held.hasTicks === next.hasTicks &&
    held.candleCount === next.candleCount &&
    held.newestCandle === next.newestCandle;
  return same ? held : next;
}
