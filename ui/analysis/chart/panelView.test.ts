import { describe, expect, it } from 'vitest';
import type { ChartSessionView } from './chartSession';
import { nextPanelView, panelViewOf } from './panelView';

const MINUTE = 60_000;
const session = (change: Partial<ChartSessionView> = {}): ChartSessionView => ({ loading: false, error: null, historyCount: 750, tickCount: 40, dataVersion: 9, ...change });

describe('a chart panel renders again only for what it draws', () => {
  const held = panelViewOf(session(), 752, 10 * MINUTE);
  it.each<[string, ChartSessionView, number, number | null, boolean]>([
    ['another tick into the live candle', session({ tickCount: 41, dataVersion: 10 }), 752, 10 * MINUTE, false],
    ['a tick that opens a new candle', session({ tickCount: 41 }), 753, 11 * MINUTE, true],
    ['a rebuild to another count of candles', session(), 151, 10 * MINUTE, true],
    ['the load starting again', session({ loading: true }), 752, 10 * MINUTE, true],
    ['a failure', session({ error: 'Failed to fetch chart data' }), 752, 10 * MINUTE, true],
    ['history arriving', session({ historyCount: 751 }), 752, 10 * MINUTE, true],
    ['the held ticks cut to none', session({ tickCount: 0 }), 752, 10 * MINUTE, true],
  ])('%s: renders %s', (_name, view, candles, newest, renders) => {
    const next = nextPanelView(held, panelViewOf(view, candles, newest));
    expect(next !== held).toBe(renders);
  });
});
