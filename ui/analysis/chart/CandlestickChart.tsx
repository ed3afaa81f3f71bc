import { useEffect, useRef, useState, type FormEvent, type MutableRefObject } from 'react';
import { windowChartCache, type ChartDataCache } from './chartCache';
import { fetchCprLevels, serviceChartSource } from './chartRequests';
import { ChartSession, type EventSource } from './chartSession';
import { createKlineChart, type KlineHandle } from './klineChart';
import { initialPanelView, nextPanelView, panelViewOf } from './panelView';
import { computerClock, cprSegments, defaultSwitches, INDICATORS, sessionBreakTimes, type CprLevels, type IndicatorId, type LocalClock } from './overlays';
import { chartTitle, isSpotChart, parseCustomTimeframe, statisticsLine, TIMEFRAME_BUTTONS } from './timeframes';
import './chart.css';

export interface CandlestickChartProps {
  instrumentId: number;
  underlying?: string;
  optionType: string;
  strike: number | string;
  onClose: () => void;
  /** The window's market data stream; every chart of a window shares it. */
  stream: EventSource;
  cache?: ChartDataCache;
  /** The clock the session rules read days and hours from; the computer's own unless told. */
  clock?: LocalClock;
}

/**
 * The statistics line, the one part of a panel every tick changes: it renders on its own, the
 * rest of the panel only when something else it draws changes.
 */
function StatisticsLine({ sink }: { sink: MutableRefObject<((text: string) => void) | null> }) {
  const [text, setText] = useState(() => statisticsLine(0, 0, 0));
  useEffect(() => {
    sink.current = setText;
    return () => {
      sink.current = null;
    };
  }, [sink]);
  return <span className="kchart-stats">{text}</span>;
}

export function CandlestickChart({ instrumentId, underlying, optionType, strike, onClose, stream, cache = windowChartCache, clock = computerClock }: CandlestickChartProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const handleRef = useRef<KlineHandle | null>(null);
  const [view, setView] = useState(initialPanelView);
  const statistics = useRef<((text: string) => void) | null>(null);
  const [chartFailed, setChartFailed] = useState(false);
  const [minutes, setMinutes] = useState(1);
  const [switches, setSwitches] = useState(defaultSwitches);
  const [menuOpen, setMenuOpen] = useState(false);
  const [customText, setCustomText] = useState('');
  const [levels, setLevels] = useState<CprLevels | null>(null);
  const levelsRef = useRef<CprLevels | null | undefined>(undefined);
  const [chartGeneration, setChartGeneration] = useState(0);
  const minutesRef = useRef(minutes);
  minutesRef.current = minutes;
  const switchesRef = useRef(switches);
  switchesRef.current = switches;
  const menuRef = useRef<HTMLDivElement>(null);
  const sectionRef = useRef<HTMLElement>(null);
  // What the kit holds, written on the panel element for tools and browser tests to read.
  const markDrawn = () => {
    const described = handleRef.current?.describe();
    const section = sectionRef.current;
    if (!described || !section) return;
    section.dataset.panes = described.panes.join(' ');
    section.dataset.cprLevels = String(described.overlays.cpr_overlays ?? 0);
    section.dataset.sessionBreaks = String(described.overlays.session_break_overlays ?? 0);
  };
  const instrument = { instrumentId, underlying, optionType, strike };
  const spot = isSpotChart(instrument);

  // One session and one chart per mount of a panel for its instrument.
  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const session = new ChartSession({ instrumentId, source: serviceChartSource(instrumentId), cache });
    const handle = createKlineChart(container, instrumentId, session, minutesRef.current);
    let cancelled = false;
    let viewWaits = false;
    const showView = () => {
      viewWaits = false;
      if (cancelled) return;
      const now = session.getView();
      const candles = handle?.candleCount() ?? 0;
      statistics.current?.(statisticsLine(now.historyCount, now.tickCount, candles));
      const next = panelViewOf(now, candles, handle?.newestTime() ?? null);
      setView((held) => nextPanelView(held, next));
    };
    const stopView = session.subscribe(() => {
      // Ticks arrive far faster than frames; the header and overlays follow at most once per
      // frame, with the chart's own turn so that they change in the frame its candle is drawn.
      if (viewWaits) return;
      viewWaits = true;
      if (handle) handle.afterTurn(showView);
      else requestAnimationFrame(showView);
    });
    const stopStream = session.listenTo(stream);
    let observer: ResizeObserver | null = null;
    if (handle) {
      handleRef.current = handle;
      handle.applyIndicators(switchesRef.current);
      observer = new ResizeObserver(() => handle.resize());
      observer.observe(container);
      setChartGeneration((n) => n + 1);
    } else {
      setChartFailed(true);
    }
    void session.load();
    if (spot) {
      void fetchCprLevels(instrumentId).then((found) => {
        if (!cancelled && found) setLevels(found);
      });
    }
    return () => {
      cancelled = true;
      stopView();
      stopStream();
      observer?.disconnect();
      handle?.dispose();
      handleRef.current = null;
      session.close();
    };
  }, [instrumentId, stream, cache, spot]);

  useEffect(() => {
    handleRef.current?.setMinutes(minutes);
  }, [minutes]);

  useEffect(() => {
    const handle = handleRef.current;
    if (handle?.loaded()) handle.applyIndicators(switches);
    markDrawn();
  }, [switches, chartGeneration]);

  // Both overlay groups follow every change of the drawn candles, the switches and the levels.
  const { candleCount, newestCandle } = view;
  const showCpr = switches.cpr;
  const showBreaks = switches.session_breaks;
  const drawnFor = useRef('');
  useEffect(() => {
    const handle = handleRef.current;
    if (!handle) return;
    // A live tick that only updates the newest candle leaves both groups as they are; they
    // are drawn again when a candle is added or anything else they depend on changes.
    const inputs = `${chartGeneration}|${handle.candleCount()}|${handle.newestTime()}|${minutes}|${showCpr}|${showBreaks}|${spot}`;
    if (inputs === drawnFor.current && levelsRef.current === levels) return;
    drawnFor.current = inputs;
    levelsRef.current = levels;
    const times = handle.candleTimes();
    handle.drawLevels(spot && showCpr ? cprSegments(levels, times, clock) : []);
    handle.drawSessionBreaks(showBreaks && times.length >= 2 ? sessionBreakTimes(times, clock) : []);
    markDrawn();
  }, [candleCount, newestCandle, showCpr, showBreaks, levels, spot, clock, chartGeneration, minutes]);

  useEffect(() => {
    if (!menuOpen) return;
    const closeOutside = (event: MouseEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('mousedown', closeOutside);
    return () => document.removeEventListener('mousedown', closeOutside);
  }, [menuOpen]);

  const submitCustom = (event: FormEvent) => {
    event.preventDefault();
    const parsed = parseCustomTimeframe(customText);
    if (parsed !== null) setMinutes(parsed);
  };
  const toggle = (id: IndicatorId) => setSwitches((current) => ({ ...current, [id]: !current[id] }));

  const held = view.historyCount > 0 || view.hasTicks;
  let message: { text: string; error?: boolean } | null = null;
  if (chartFailed) message = { text: 'Failed to initialise chart', error: true };
  else if (view.error) message = { text: view.error, error: true };
  else if (view.loading && !held) message = { text: 'Loading chart data...' };
  else if (!view.loading && !held) message = { text: 'No tick data available yet' };

  return (
    <section className="kchart" data-instrument={instrumentId} ref={sectionRef}>
      <header className="kchart-header">
        <span className="kchart-title">{chartTitle(instrument, minutes)}</span>
        <span className="kchart-sep">|</span>
        {TIMEFRAME_BUTTONS.map((button) => (
          <button
            key={button.minutes}
            type="button"
            className={`kchart-tf${button.minutes === minutes ? ' active' : ''}`}
            aria-pressed={button.minutes === minutes}
            onClick={() => setMinutes(button.minutes)}
          >
            {button.label}
          </button>
        ))}
        <form className="kchart-custom" onSubmit={submitCustom}>
          <input type="number" min={1} max={300} placeholder="Custom" value={customText} onChange={(e) => setCustomText(e.target.value)} aria-label="Custom timeframe" />
          <button type="submit">Go</button>
        </form>
        <div className="kchart-menu-anchor" ref={menuRef}>
          <button type="button" className="kchart-icon" title="Toggle Indicators" aria-expanded={menuOpen} onClick={() => setMenuOpen((open) => !open)}>
            ƒx
          </button>
          {menuOpen && (
            <ul className="kchart-menu" role="menu">
              {INDICATORS.map(({ id, label }) => (
                <li key={id}>
                  <button type="button" role="menuitemcheckbox" aria-checked={switches[id]} onClick={() => toggle(id)}>
                    <span className={`kchart-check${switches[id] ? ' on' : ''}`}>{switches[id] ? '✓' : ''}</span>
                    {label}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <button type="button" className="kchart-icon" title="Close" aria-label="Close chart" onClick={onClose}>
          ✕
        </button>
        <StatisticsLine sink={statistics} />
      </header>
      {message && <div className={`kchart-message${message.error ? ' error' : ''}`}>{message.text}</div>}
      <div className="kchart-canvas" ref={containerRef} />
    </section>
  );
}
