// The window's view of its store: the selected index and expiry and what belongs to them.
// Fast-moving fields are taken at most once per frame; the rest as they change.
import { useMemo, useRef } from 'react';
import { useStore } from 'zustand';
import type { ChainRow } from '../../state/optionChainStore';
import { useFrameSampled } from '../../terminal/shell/useFrameSampled';
import type { OIAnalysisState, OIAnalysisStore, OIIndex, OIPoint, SnapshotMap, SpotPoint } from './oiAnalysisStore';

const NO_ROWS: readonly ChainRow[] = [];
const NO_ENTRIES: SnapshotMap = {};
const NO_SERIES: Readonly<Record<string, readonly OIPoint[]>> = {};

const pick = {
  NIFTY: {
    chains: (s: OIAnalysisState) => s.niftyOptionChains,
    spot: (s: OIAnalysisState) => s.niftySpot,
    spotHistory: (s: OIAnalysisState) => s.niftySpotHistory,
  },
  SENSEX: {
    chains: (s: OIAnalysisState) => s.sensexOptionChains,
    spot: (s: OIAnalysisState) => s.sensexSpot,
    spotHistory: (s: OIAnalysisState) => s.sensexSpotHistory,
  },
} as const;
const selectBaselines = (s: OIAnalysisState) => s.baselineSnapshots;
const selectSeries = (s: OIAnalysisState) => s.oiTimeSeries;

export interface OIView {
  index: OIIndex;
  expiry: string | null;
  expiries: string[];
  rows: readonly ChainRow[];
  spot: number;
  baseline: SnapshotMap;
  series: Readonly<Record<string, readonly OIPoint[]>>;
  spotHistory: readonly SpotPoint[];
}

// Under a full subscription most OI updates and deltas are of expiries the window does not
// show; the view takes only the shown expiry's rows, baseline and series, so those leave the
// window alone.
function shownOf<T>(pickMap: (s: OIAnalysisState) => Readonly<Record<string, T>> | undefined, expiry: string | null) {
  return (s: OIAnalysisState): T | undefined => (expiry !== null ? pickMap(s)?.[expiry] : undefined);
}

/**
 * A frame-sampled value whose selector changes with the shown index and expiry. The sampled
 * value catches up with a new selector one render later; that render reads the store itself,
 * so a switch never shows (or charts) the previous expiry's data under the new one's name.
 */
function useShownSampled<T>(store: OIAnalysisStore, selector: (s: OIAnalysisState) => T): T {
  const sampled = useFrameSampled(store, selector);
  const last = useRef(selector);
  if (last.current !== selector) {
    last.current = selector;
    return selector(store.getState());
  }
  return sampled;
}

export function useOIView(store: OIAnalysisStore): OIView {
  const index = useStore(store, (s) => s.selectedIndex);
  const expiry = useStore(store, (s) => s.selectedExpiry);
  const selectors = useMemo(
    () => ({
      rows: shownOf(pick[index].chains, expiry),
      baseline: shownOf(selectBaselines, expiry),
      series: shownOf((s) => selectSeries(s)[index], expiry),
      // The expiry list changes only with a full update; as text it is compared by value.
      expiries: (s: OIAnalysisState) => Object.keys(pick[index].chains(s)).sort().join('\n'),
    }),
    [index, expiry],
  );
  const rows = useShownSampled(store, selectors.rows);
  const spot = useShownSampled(store, pick[index].spot);
  const spotHistory = useShownSampled(store, pick[index].spotHistory);
  const baseline = useShownSampled(store, selectors.baseline);
  const series = useShownSampled(store, selectors.series);
  const expiryList = useShownSampled(store, selectors.expiries);
  const expiries = useMemo(() => (expiryList === '' ? [] : expiryList.split('\n')), [expiryList]);
  return {
    index,
    expiry,
    expiries,
    rows: rows ?? NO_ROWS,
    spot: spot || 0,
    baseline: baseline ?? NO_ENTRIES,
    series: series ?? NO_SERIES,
    spotHistory,
  };
}

/** The previous value for as long as `same` says nothing that matters changed. */
export function useKept<T>(value: T, same: (a: T, b: T) => boolean): T {
  const kept = useRef(value);
  if (!same(kept.current, value)) kept.current = value;
  return kept.current;
}
