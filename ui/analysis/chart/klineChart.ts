// The chart kit behind a chart panel: creation with the house styles, the data loader that
// hands the session's candles over, indicator panes and the two overlay groups. Only the
// chart chunks import this module, so the terminal's start bundle never carries the kit.
import { dispose, init, registerIndicator, registerOverlay, utils, type Chart, type KLineData } from 'klinecharts';
import type { Candle } from './candles';
import type { ChartSession } from './chartSession';
import { LiveCandleQueue } from './liveCandleQueue';
import { CPR_GROUP, SESSION_BREAK_GROUP, simpleRsi, type IndicatorSwitches, type LevelSegment } from './overlays';
import { rememberedDates } from './rememberedDates';
import { periodFor } from './timeframes';

const UP = '#26a69a';
const DOWN = '#ef5350';
const PRICE_PANE = 'candle_pane';
const VOLUME_PANE = 'vol_pane';
const RSI_PANE = 'rsi_pane';
const INDICATOR_PANE_HEIGHT = 60;

let registered = false;

/** Our own indicator and overlay kinds, registered once per window before any chart exists. */
export function registerChartExtensions(): void {
  if (registered) return;
  registered = true;
  registerIndicator<{ vwap: number | null }>({
    name: 'VWAP',
    shortName: 'VWAP',
    precision: 2,
    series: 'price',
    figures: [{ key: 'vwap', title: 'VWAP: ', type: 'line' }],
    styles: { lines: [{ color: '#FFD700', size: 1.5, style: 'solid', smooth: false, dashedValue: [] }] },
    // The exchange's average traded price as carried on each candle, not one computed here.
    calc: (list) => list.map((k) => ({ vwap: typeof k.vwap === 'number' ? k.vwap : null })),
  });
  registerOverlay<{ label: string }>({
    name: 'kzLevel',
    totalStep: 3,
    needDefaultPointFigure: false,
    needDefaultXAxisFigure: false,
    needDefaultYAxisFigure: false,
    createPointFigures: ({ coordinates, overlay }) => {
      if (coordinates.length < 2) return [];
      const [a, b] = coordinates;
      return [
        { type: 'line', attrs: { coordinates: [a, b] } },
        {
          type: 'text',
          ignoreEvent: true,
          attrs: { x: b.x, y: b.y, text: overlay.extendData.label, align: 'right', baseline: 'bottom' },
          styles: { color: '#fff', size: 9, backgroundColor: 'transparent', borderSize: 0, paddingLeft: 0, paddingRight: 2, paddingTop: 0, paddingBottom: 1 },
        },
      ];
    },
  });
}

function legend(candle: KLineData | null) {
  const two = (value: number | undefined) => (typeof value === 'number' ? value.toFixed(2) : '--');
  if (!candle) return [];
  const openClose = candle.close >= candle.open ? UP : DOWN;
  const items = [
    { title: 'Open: ', value: { text: two(candle.open), color: openClose } },
    { title: 'High: ', value: { text: two(candle.high), color: UP } },
    { title: 'Low: ', value: { text: two(candle.low), color: DOWN } },
    { title: 'Close: ', value: { text: two(candle.close), color: openClose } },
    { title: 'Vol: ', value: String(Math.round(candle.volume ?? 0)) },
  ];
  if (typeof candle.vwap === 'number') items.push({ title: 'VWAP: ', value: { text: candle.vwap.toFixed(2), color: '#FFD700' } });
  return items;
}

const chartStyles = {
  // The price axis stays on the kit's default side, the right.
  grid: { show: false },
  candle: {
    type: 'candle_solid' as const,
    bar: {
      upColor: UP,
      downColor: DOWN,
      noChangeColor: UP,
      upBorderColor: UP,
      downBorderColor: DOWN,
      noChangeBorderColor: UP,
      upWickColor: UP,
      downWickColor: DOWN,
      noChangeWickColor: UP,
    },
    priceMark: { last: { show: true, line: { show: true, style: 'dashed' as const } } },
    tooltip: { legend: { template: (data: { current: KLineData | null }) => legend(data.current) } },
  },
  crosshair: {
    horizontal: { line: { style: 'dashed' as const }, text: { show: true } },
    vertical: { line: { style: 'dashed' as const }, text: { show: true } },
  },
  separator: { size: 2 },
};

export interface KlineHandle {
  chart: Chart;
  /** Whether the chart has answered its first initial load. */
  loaded(): boolean;
  setMinutes(minutes: number): void;
  candleTimes(): number[];
  candleCount(): number;
  newestTime(): number | null;
  applyIndicators(switches: IndicatorSwitches): void;
  drawLevels(segments: readonly LevelSegment[]): void;
  drawSessionBreaks(times: readonly number[]): void;
  /** Pane ids top to bottom and overlay counts per group: what is drawn, for tools and tests. */
  describe(): { panes: string[]; overlays: Record<string, number> };
  scrollToNewest(): void;
  /** Runs `run` in the chart's next turn to take live candles (see `LiveCandleQueue.afterTurn`). */
  afterTurn(run: () => void): void;
  resize(): void;
  dispose(): void;
}

/** Creates the chart and connects it to the session; null when the kit cannot make one. */
export function createKlineChart(container: HTMLElement, instrumentId: number, session: ChartSession, minutes: number): KlineHandle | null {
  registerChartExtensions();
  let chart: Chart | null;
  try {
    chart = init(container, { timezone: 'Asia/Kolkata', styles: chartStyles, formatter: { formatDate: rememberedDates(utils.formatDate) } });
  } catch (error) {
    console.error('[CandlestickChart] chart creation failed:', error);
    chart = null;
  }
  if (!chart) return null;
  const kit = chart;
  let firstLoadAnswered = false;
  let scrollTimer: ReturnType<typeof setTimeout> | null = null;
  const noMore = { backward: false, forward: false };
  const live = new LiveCandleQueue();

  session.attachSurface({
    newestCandle: () => {
      const queued = live.newest();
      if (queued) return queued;
      const list = kit.getDataList();
      const last = list[list.length - 1];
      return last ? (last as unknown as Candle) : null;
    },
    reset: () => kit.resetData(),
  });
  kit.setSymbol({ ticker: String(instrumentId), pricePrecision: 2, volumePrecision: 0 });
  kit.setDataLoader({
    getBars: ({ type, callback }) => {
      if (type !== 'init') {
        callback([], noMore);
        return;
      }
      const candles = session.buildInitial(session.currentMinutes);
      callback(candles as unknown as KLineData[], noMore);
      firstLoadAnswered = true;
      if (scrollTimer !== null) clearTimeout(scrollTimer);
      scrollTimer = setTimeout(() => kit.scrollToRealTime(), 50);
    },
    subscribeBar: ({ callback }) => {
      live.setTarget((candle) => callback(candle as unknown as KLineData));
      session.setLiveUpdate((candle) => live.add(candle));
    },
    unsubscribeBar: () => {
      live.setTarget(null);
      session.setLiveUpdate(null);
    },
  });
  session.currentMinutes = minutes;
  kit.setPeriod(periodFor(minutes));

  const hasIndicator = (name: string, paneId: string) => kit.getIndicators({ name, paneId }).length > 0;
  const hasPane = (paneId: string) => kit.getIndicators({ paneId }).length > 0;

  return {
    chart: kit,
    loaded: () => firstLoadAnswered,
    setMinutes(next) {
      session.currentMinutes = next;
      kit.setPeriod(periodFor(next));
    },
    candleTimes: () => kit.getDataList().map((k) => k.timestamp),
    candleCount: () => kit.getDataList().length,
    newestTime: () => kit.getDataList().at(-1)?.timestamp ?? null,
    applyIndicators(switches) {
      if (switches.ema_9 && !hasIndicator('EMA', PRICE_PANE)) kit.createIndicator({ name: 'EMA', calcParams: [9], paneId: PRICE_PANE }, true);
      if (!switches.ema_9) kit.removeIndicator({ name: 'EMA', paneId: PRICE_PANE });
      if (switches.vwap && !hasIndicator('VWAP', PRICE_PANE)) kit.createIndicator({ name: 'VWAP', paneId: PRICE_PANE }, true);
      if (!switches.vwap) kit.removeIndicator({ name: 'VWAP', paneId: PRICE_PANE });
      if (switches.volume && !hasPane(VOLUME_PANE)) {
        // Bars coloured like their candles, with no moving-average lines.
        kit.createIndicator({ name: 'VOL', calcParams: [], paneId: VOLUME_PANE }, false);
        kit.setPaneOptions({ id: VOLUME_PANE, height: INDICATOR_PANE_HEIGHT });
      }
      if (!switches.volume) kit.removeIndicator({ paneId: VOLUME_PANE });
      if (switches.rsi && !hasPane(RSI_PANE)) {
        kit.createIndicator(
          {
            name: 'RSI',
            calcParams: [14],
            precision: 2,
            paneId: RSI_PANE,
            calc: (list: KLineData[]) => simpleRsi(list.map((k) => k.close), 14).map((rsi1) => (rsi1 === null ? {} : { rsi1 })),
          },
          false,
        );
        kit.setPaneOptions({ id: RSI_PANE, height: INDICATOR_PANE_HEIGHT });
      }
      if (!switches.rsi) kit.removeIndicator({ paneId: RSI_PANE });
    },
    drawLevels(segments) {
      kit.removeOverlay({ groupId: CPR_GROUP });
      if (segments.length === 0) return;
      kit.createOverlay(
        segments.map((segment) => ({
          name: 'kzLevel',
          groupId: CPR_GROUP,
          lock: true,
          points: [
            { timestamp: segment.from, value: segment.value },
            { timestamp: segment.to, value: segment.value },
          ],
          extendData: { label: segment.label },
          styles: { line: { color: segment.color, size: segment.width, style: 'solid' } },
        })),
      );
    },
    drawSessionBreaks(times) {
      kit.removeOverlay({ groupId: SESSION_BREAK_GROUP });
      if (times.length === 0) return;
      kit.createOverlay(
        times.map((timestamp) => ({
          name: 'verticalStraightLine',
          groupId: SESSION_BREAK_GROUP,
          lock: true,
          needDefaultPointFigure: false,
          points: [{ timestamp, value: 0 }],
          styles: { line: { color: 'rgba(128, 128, 128, 0.25)', size: 1, style: 'dashed', dashedValue: [4, 4] } },
        })),
      );
    },
    describe() {
      const options = kit.getPaneOptions();
      const panes = (Array.isArray(options) ? options : options ? [options] : []).map((pane) => pane.id).filter((id) => id !== 'x_axis_pane');
      const overlays = {
        [CPR_GROUP]: kit.getOverlays({ groupId: CPR_GROUP }).length,
        [SESSION_BREAK_GROUP]: kit.getOverlays({ groupId: SESSION_BREAK_GROUP }).length,
      };
      return { panes, overlays };
    },
    scrollToNewest: () => kit.scrollToRealTime(),
    afterTurn: (run) => live.afterTurn(run),
    resize: () => kit.resize(),
    dispose() {
      if (scrollTimer !== null) clearTimeout(scrollTimer);
      live.setTarget(null);
      session.setLiveUpdate(null);
      dispose(kit);
    },
  };
}
