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

export function useOIView(store: OIAnalysisStore): OIView {
  const index = useStore(store, (s) => s.selectedIndex);
  const expiry = useStore(store, (s) => s.selectedExpiry);
  const chains = useFrameSampled(store, pick[index].chains);
  const spot = useFrameSampled(store, pick[index].spot);
  const spotHistory = useFrameSampled(store, pick[index].spotHistory);
  const baselines = useFrameSampled(store, selectBaselines);
  const allSeries = useFrameSampled(store, selectSeries);
  const expiries = useMemo(() => Object.keys(chains).sort(), [chains]);
  return {
    index,
    expiry,
    expiries,
    rows: (expiry !== null ? chains[expiry] : undefined) ?? NO_ROWS,
    spot: spot || 0,
    baseline: (expiry !== null ? baselines[expiry] : undefined) ?? NO_ENTRIES,
    series: (expiry !== null ? allSeries[index]?.[expiry] : undefined) ?? NO_SERIES,
    spotHistory,
  };
}

/** The previous value for as long as `same` says nothing that matters changed. */
export function useKept<T>(value: T, same: (a: T, b: T) => boolean): T {
  const kept = useRef(value);
  if (!same(kept.current, value)) kept.current = value;
  return kept.current;
}
