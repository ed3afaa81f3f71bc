import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ChainRow } from '../../state/optionChainStore';
import { EChart } from './EChart';
import type { OIPoint, OIViewMode, SpotPoint } from './oiAnalysisStore';
import { getDefaultSelection, getSeriesKeys, parseSeriesKey, sameOpenInterest, seriesColour, seriesLabel, toggleSelection } from './oiChartData';
import { buildMaxPainOption, buildOiTimeOption, buildOpenInterestOption } from './oiChartOptions';
import { computeMaxPain, getMaxPainDistance, type BaselineLookup } from './oiMath';
import { getViewSelection, withViewSelection, type StrikeSelections } from './strikeSelection';
import { useKept } from './useOIView';

function sameListsByKey(a: Readonly<Record<string, readonly OIPoint[]>>, b: Readonly<Record<string, readonly OIPoint[]>>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

/** Closes a drop-down when the pointer goes down anywhere outside it. */
function useClickOutside(open: boolean, close: () => void) {
  const area = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: MouseEvent) => {
      if (area.current && !area.current.contains(event.target as Node)) close();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open, close]);
  return area;
}

interface OiTimeCardProps {
  rows: readonly ChainRow[];
  spot: number;
  indexName: string;
  baseline: BaselineLookup;
  series: Readonly<Record<string, readonly OIPoint[]>>;
  spotHistory: readonly SpotPoint[];
  mode: OIViewMode;
  setMode: (mode: OIViewMode) => void;
  /** Index and expiry shown (see strikeViewKey): the strike choice is kept per view. */
  view: string;
}

export function OiTimeCard({ rows, spot, indexName, baseline, series, spotHistory, mode, setMode, view }: OiTimeCardProps) {
  const [selections, setSelections] = useState<StrikeSelections>({});
  const selection = getViewSelection(selections, view);
  const setSelection = useCallback(
    (next: readonly string[] | ((current: readonly string[]) => readonly string[])) =>
      setSelections((all) => withViewSelection(all, view, typeof next === 'function' ? next(getViewSelection(all, view)) : next)),
    [view],
  );
  const [menuOpen, setMenuOpen] = useState(false);
  const [showSpot, setShowSpot] = useState(true);
  const keys = useMemo(() => getSeriesKeys(series), [series]);
  // Prices move the rows many times a second; this chart only needs their strikes and ids.
  const legRows = useKept(rows, sameOpenInterest);

  useEffect(() => {
    if (selection.length > 0 || spot === 0 || legRows.length === 0 || keys.length === 0) return;
    const chosen = getDefaultSelection(legRows, spot, keys);
    if (chosen.length > 0) setSelection(chosen);
  }, [selection, spot, legRows, keys, setSelection]);

  // OI updates replace the series map many times a second; the chart is redrawn only when
  // one of the chosen legs' lists changed.
  const chosen = useKept(
    useMemo(() => Object.fromEntries(selection.map((key) => [key, series[key] ?? []])), [selection, series]),
    sameListsByKey,
  );
  // The chart reads only the chosen legs' rows (their ids for the baseline, their OI for the
  // line's end): OI updates of the other strikes, many a second, leave it as drawn.
  const chosenRows = useKept(
    useMemo(() => {
      const strikes = new Set(selection.map((key) => parseSeriesKey(key)?.strike));
      return legRows.filter((row) => strikes.has(Number(row.strike)));
    }, [selection, legRows]),
    sameOpenInterest,
  );
  const option = useMemo(
    // Rebuilt when a chosen leg's OI moves too, so each line ends on the OI the table shows.
    () => buildOiTimeOption({ selection, series: chosen, rows: chosenRows, baseline, mode, spotHistory, showSpot, indexName, now: Date.now() }),
    [selection, chosen, chosenRows, baseline, mode, spotHistory, showSpot, indexName],
  );
  const menu = useClickOutside(menuOpen, () => setMenuOpen(false));
  const toggle = (key: string) => setSelection((current) => toggleSelection(current, key));
  const count = selection.length;

  return (
    <>
      <div className="oi-chart-controls">
        <div className="oi-dropdown" ref={menu}>
          <button type="button" className="oi-btn" onClick={() => setMenuOpen((open) => !open)}>
            {count === 0 ? 'Select Strikes' : `${count} ${count === 1 ? 'strike' : 'strikes'}`} {menuOpen ? '▲' : '▼'}
          </button>
          {menuOpen && (
            <div className="oi-menu oi-strike-menu">
              <button type="button" className="oi-btn oi-btn-small" onClick={() => setSelection([])}>
                Clear All
              </button>
              {keys.map((key) => {
                const at = selection.indexOf(key);
                return (
                  <label key={key} className="oi-menu-item">
                    <input type="checkbox" checked={at >= 0} onChange={() => toggle(key)} />
                    {at >= 0 && <span className="oi-dot" style={{ background: seriesColour(at) }} />}
                    {seriesLabel(key)}
                  </label>
                );
              })}
            </div>
          )}
        </div>
        {(['cumulative', 'intraday'] as const).map((m) => (
          <button key={m} type="button" className={`oi-btn${mode === m ? ' oi-btn-active' : ''}`} onClick={() => setMode(m)}>
            {m === 'cumulative' ? 'Cumulative' : 'Intraday'}
          </button>
        ))}
        <label className="oi-check">
          <input type="checkbox" checked={showSpot} onChange={(e) => setShowSpot(e.target.checked)} /> Spot
        </label>
        {selection.map((key, at) => (
          <span key={key} className="oi-chip" style={{ borderColor: seriesColour(at) }}>
            <span className="oi-dot" style={{ background: seriesColour(at) }} />
            {seriesLabel(key)}
            <button type="button" aria-label={`Remove ${seriesLabel(key)}`} onClick={() => toggle(key)}>
              ×
            </button>
          </span>
        ))}
      </div>
      <EChart option={option} label="OI vs Time" />
    </>
  );
}

/**
 * The two bar charts move with every OI update of the shown expiry, many a second under a
 * full subscription; redrawn at most twice a second they still follow the market to the eye.
 */
export const BAR_CHART_PACE_MS = 500;

interface OpenInterestCardProps {
  rows: readonly ChainRow[];
  atmStrike: number | null;
  spot: number;
  indexName: string;
  /** Index and expiry shown: a switch redraws at once. */
  view: string;
}

export function OpenInterestCard({ rows, atmStrike, spot, indexName, view }: OpenInterestCardProps) {
  const oiRows = useKept(rows, sameOpenInterest);
  const option = useMemo(() => buildOpenInterestOption({ rows: oiRows, atmStrike, spot, indexName }), [oiRows, atmStrike, spot, indexName]);
  return <EChart option={option} label="Open Interest" paceMs={BAR_CHART_PACE_MS} view={view} />;
}

export function MaxPainCard({ rows, spot, view }: { rows: readonly ChainRow[]; spot: number; view: string }) {
  const oiRows = useKept(rows, sameOpenInterest);
  // The sums run over every row pair, so they wait for the OI to move; the spot only moves the summary.
  const pain = useMemo(() => computeMaxPain(oiRows, 0), [oiRows]);
  const option = useMemo(() => buildMaxPainOption(oiRows, pain), [oiRows, pain]);
  const { distance, distancePct } = getMaxPainDistance(pain.maxPainStrike, spot);
  const above = distance >= 0;
  return (
    <>
      <div className="oi-maxpain-summary">
        <span className="oi-maxpain-strike">{pain.maxPainStrike ?? '--'}</span>
        {spot !== 0 ? (
          <span className={above ? 'oi-tone-up' : 'oi-tone-down'}>
            {above ? '+' : ''}
            {distance.toFixed(0)} ({distancePct.toFixed(2)}%) from spot
          </span>
        ) : (
          <span className="oi-muted">--</span>
        )}
      </div>
      <EChart option={option} label="Max Pain" paceMs={BAR_CHART_PACE_MS} view={view} />
    </>
  );
}
