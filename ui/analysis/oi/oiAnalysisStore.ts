// The OI analysis window's own picture of the market: both indices' chains of every
// streamed expiry, the spots, each leg's open interest and price at the start of the day
// (the baseline), the OI change of every leg against it, and the day's OI, spot and PCR
// series. The whole state is saved under a key of the local day, so a window reopened later
// the same day continues the day's series instead of starting them again.
//
// Every operation builds new maps and lists for what it changes and leaves the old ones as
// they were: the window's components compare by identity to know what to redraw.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { isRecord } from '../../services/fieldReading';
import { readText, removeKey, writeJson } from '../../state/persistentStorage';
import type { ChainRow, OptionChains } from '../../state/optionChainStore';
import { getPcrPoint, type PCRPoint } from './oiMath';
import { decodeDayRecord, encodeDayRecord, initialData } from './savedRecord';

export { initialData };

export type { ChainRow, OptionChains, PCRPoint };

export type OIIndex = 'NIFTY' | 'SENSEX';
export type OIViewMode = 'cumulative' | 'intraday';

export interface SnapshotEntry {
  oi: number;
  ltp: number;
  timestamp: number;
}

/** Instrument id (as text, the way maps arrive from the service) → entry. */
export type SnapshotMap = Readonly<Record<string, SnapshotEntry>>;
/** Expiry key → snapshot map. */
export type SnapshotsByExpiry = Readonly<Record<string, SnapshotMap>>;

export interface OIPoint {
  time: number;
  oi: number;
}

export interface SpotPoint {
  time: number;
  spot: number;
}

/** Series key "{strike}_{CE|PE}" → points. */
export type SeriesMap = Readonly<Record<string, readonly OIPoint[]>>;
export type OITimeSeries = Readonly<Record<OIIndex, Readonly<Record<string, SeriesMap>>>>;
export type PCRHistory = Readonly<Record<string, readonly PCRPoint[]>>;

export interface OIAnalysisData {
  selectedIndex: OIIndex;
  selectedExpiry: string | null;
  niftyOptionChains: OptionChains;
  sensexOptionChains: OptionChains;
  niftySpot: number;
  sensexSpot: number;
  baselineSnapshots: SnapshotsByExpiry;
  prevSnapshots: SnapshotsByExpiry;
  niftyPCRHistory: PCRHistory;
  sensexPCRHistory: PCRHistory;
  oiTimeSeries: OITimeSeries;
  niftySpotHistory: readonly SpotPoint[];
  sensexSpotHistory: readonly SpotPoint[];
  oiViewMode: OIViewMode;
}

export interface FullChainRecord {
  nifty_spot?: unknown;
  sensex_spot?: unknown;
  nifty_option_chains?: unknown;
  nifty_option_chain?: unknown;
  sensex_option_chains?: unknown;
  sensex_option_chain?: unknown;
}

export interface PriceDeltaEvent {
  index?: unknown;
  expiry?: unknown;
  strike?: unknown;
  option_type?: unknown;
  price?: unknown;
  instrument_id?: unknown;
}

export interface OIUpdateEvent {
  index?: unknown;
  expiry?: unknown;
  strike?: unknown;
  option_type?: unknown;
  open_interest?: unknown;
  instrument_id?: unknown;
}

export interface OIAnalysisActions {
  setSelectedIndex(index: OIIndex): void;
  setSelectedExpiry(expiry: string | null): void;
  setConnected(connected: boolean): void;
  setOiViewMode(mode: OIViewMode): void;
  handleFullUpdate(record: unknown): void;
  applyDelta(delta: unknown): void;
  /** Deltas received together, applied in order as one change. */
  applyDeltas(deltas: readonly unknown[]): void;
  handleSpotUpdate(update: unknown): void;
  handleOIUpdate(update: unknown): void;
  seedBaseline(index: string, expiry: string, entries: unknown): void;
  mergeOISnapshot(index: OIIndex, snapshot: unknown): void;
  seedOITimeSeriesFromHistory(index: OIIndex, expiry: string, history: unknown, instruments: unknown): void;
  persist(): void;
  hydrate(): boolean;
}

export interface OIAnalysisState extends OIAnalysisData, OIAnalysisActions {
  isConnected: boolean;
}

export type OIAnalysisStore = StoreApi<OIAnalysisState>;

/** Points kept per series; at the 5 s spacing a little under 42 minutes of one leg. */
export const SERIES_LIMIT = 500;
/** A live point is added only when the last one is more than this much older. */
export const SAMPLE_SPACING_MS = 5_000;
/** Saves are throttled: one write however many events arrive in this time. */
export const SAVE_DELAY_MS = 2_000;
export const DEFAULT_EXPIRY = 'default';
/** Longest a delta's price or an OI update waits before it shows in `prevSnapshots`. */
export const PRICE_FOLD_MS = 1_000;

export interface OIAnalysisDeps {
  now(): number;
  setTimer(run: () => void, ms: number): unknown;
  /** The key-value store; the terminal's persistent storage unless a test brings its own. */
  storage: {
    read(key: string, onError: (error: unknown) => void): string | null;
    write(key: string, value: unknown): Error | null;
    remove(key: string): void;
  };
  log: Pick<Console, 'log' | 'error'>;
}

const defaultDeps: OIAnalysisDeps = {
  now: () => Date.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  storage: { read: readText, write: writeJson, remove: removeKey },
  log: console,
};

/** The computer's local calendar date, YYYY-MM-DD: the day a saved record belongs to. */
export function localDateKey(at: number): string {
  const d = new Date(at);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function savedRecordKey(date: string): string {
  return `oiAnalysis_${date}`;
}

// ---------------------------------------------------------------------------------------------
// Small readers and list rules

function finiteNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
}

/** The strike written the way series keys write it: its shortest decimal form. */
export function seriesKey(strike: number, side: 'CE' | 'PE'): string {
  return `${String(strike)}_${side}`;
}

function sideOf(value: unknown): 'CE' | 'PE' | null {
  return value === 'CE' || value === 'PE' ? value : null;
}

function indexOfEvent(value: unknown): OIIndex {
  return value === 'nifty' ? 'NIFTY' : 'SENSEX';
}

/** Appends under the 500-point limit, dropping the oldest. */
export function appendCapped<T>(list: readonly T[], point: T, limit = SERIES_LIMIT): T[] {
  const kept = list.length >= limit ? list.slice(list.length - limit + 1) : list;
  return [...kept, point];
}

/** A live sample joins the list only when the list is empty or its last point is > 5 s older. */
export function appendSpaced<T extends { time: number }>(list: readonly T[], point: T): readonly T[] {
  const last = list[list.length - 1];
  if (last && point.time - last.time <= SAMPLE_SPACING_MS) return list;
  return appendCapped(list, point);
}

function chainsOf(data: OIAnalysisData, index: OIIndex): OptionChains {
  return index === 'NIFTY' ? data.niftyOptionChains : data.sensexOptionChains;
}

function chainsField(index: OIIndex): 'niftyOptionChains' | 'sensexOptionChains' {
  return index === 'NIFTY' ? 'niftyOptionChains' : 'sensexOptionChains';
}

function pcrField(index: OIIndex): 'niftyPCRHistory' | 'sensexPCRHistory' {
  return index === 'NIFTY' ? 'niftyPCRHistory' : 'sensexPCRHistory';
}

function sameStrike(held: unknown, sent: unknown): boolean {
  const a = finiteNumber(held);
  return a !== null && a === finiteNumber(sent);
}

function rowMatches(row: ChainRow, side: 'CE' | 'PE', instrumentId: number | null): boolean {
  const id = side === 'CE' ? row.ce_id : row.pe_id;
  return instrumentId !== null && id !== undefined && id !== null && Number(id) === instrumentId;
}

interface FoundLeg {
  expiry: string;
  rows: readonly ChainRow[];
  at: number;
}

/**
 * The row an event is about: by the event's expiry, or else the first expiry (in the order
 * the expiries arrived) holding a matching row; by instrument id first, then by strike.
 */
function findLeg(chains: OptionChains, expiry: unknown, side: 'CE' | 'PE', instrumentId: number | null, strike: unknown): FoundLeg | null {
  const inRows = (rows: readonly ChainRow[]) => {
    const byId = rows.findIndex((row) => rowMatches(row, side, instrumentId));
    return byId >= 0 ? byId : rows.findIndex((row) => sameStrike(row.strike, strike));
  };
  if (typeof expiry === 'string' && expiry !== '') {
    const rows = chains[expiry];
    if (!rows) return null;
    const at = inRows(rows);
    return at >= 0 ? { expiry, rows, at } : null;
  }
  for (const [key, rows] of Object.entries(chains)) {
    const at = inRows(rows);
    if (at >= 0) return { expiry: key, rows, at };
  }
  return null;
}

function replaceAt<T>(list: readonly T[], at: number, item: T): T[] {
  const copy = list.slice();
  copy[at] = item;
  return copy;
}

/** The chains of one index in a full record: the single-list form wins, held as "default". */
function receivedChains(list: unknown, map: unknown): Record<string, readonly ChainRow[]> | null {
  let chains: Record<string, readonly ChainRow[]> = {};
  if (Array.isArray(list)) chains = { [DEFAULT_EXPIRY]: list.filter(isRecord) as unknown as ChainRow[] };
  else if (isRecord(map)) {
    for (const [expiry, rows] of Object.entries(map)) {
      if (Array.isArray(rows)) chains[expiry] = rows.filter(isRecord) as unknown as ChainRow[];
    }
  } else return null;
  // A record whose chains carry no rows at all leaves the held chains as they are.
  return Object.values(chains).some((rows) => rows.length > 0) ? chains : null;
}

/** The expiry a fresh chain map selects: the first key other than "default" in text order. */
export function getFirstExpiry(chains: OptionChains): string | null {
  const keys = Object.keys(chains).sort();
  return keys.find((key) => key !== DEFAULT_EXPIRY) ?? (keys.length > 0 ? keys[0] : null);
}

function snapshotEntryOf(value: unknown): SnapshotEntry | null {
  if (!isRecord(value)) return null;
  const oi = finiteNumber(value.oi);
  if (oi === null) return null;
  return { oi, ltp: finiteNumber(value.ltp) ?? 0, timestamp: finiteNumber(value.timestamp) ?? 0 };
}

const legFields = [
  ['ce_id', 'ce_oi', 'ce_oi_change'],
  ['pe_id', 'pe_oi', 'pe_oi_change'],
] as const;

function isQuotaError(error: Error): boolean {
  return error.name === 'QuotaExceededError' || /quota/i.test(error.message);
}

function idKey(id: unknown): string | null {
  return id === undefined || id === null || id === '' ? null : String(id);
}

// ---------------------------------------------------------------------------------------------
// The store

export function createOIAnalysisStore(overrides: Partial<OIAnalysisDeps> = {}): OIAnalysisStore {
  const deps: OIAnalysisDeps = { ...defaultDeps, ...overrides };
  let savePending = false;
  // Latest prices and OI not yet folded into `prevSnapshots`: expiry → instrument id → what
  // changed. Deltas come thousands of times a second and the snapshot maps are keyed by
  // instrument ids, which the engine keeps as sparse array slots that are slow to copy
  // (hundreds of µs for one expiry's map). No view reads these entries, so they are folded in
  // with one copy per expiry, at the latest a second later and always before a save.
  let pendingPrices = new Map<string, Map<string, Partial<SnapshotEntry> & { timestamp: number }>>();
  let foldScheduled = false;

  return createStore<OIAnalysisState>()((set, get) => {
    const foldPrices = () => {
      if (pendingPrices.size === 0) return;
      const pending = pendingPrices;
      pendingPrices = new Map();
      const prev = { ...get().prevSnapshots };
      for (const [expiry, prices] of pending) {
        const entries: Record<string, SnapshotEntry> = { ...prev[expiry] };
        for (const [id, { oi, ltp, timestamp }] of prices) entries[id] = { oi: oi ?? entries[id]?.oi ?? 0, ltp: ltp ?? entries[id]?.ltp ?? 0, timestamp };
        prev[expiry] = entries;
      }
      set({ prevSnapshots: prev });
    };

    const notePrevious = (expiry: string, id: string, change: Partial<SnapshotEntry> & { timestamp: number }) => {
      let changes = pendingPrices.get(expiry);
      if (!changes) pendingPrices.set(expiry, (changes = new Map()));
      changes.set(id, { ...changes.get(id), ...change });
      if (foldScheduled) return;
      foldScheduled = true;
      deps.setTimer(() => {
        foldScheduled = false;
        foldPrices();
      }, PRICE_FOLD_MS);
    };

    const persist = () => {
      if (savePending) return;
      savePending = true;
      deps.setTimer(() => {
        savePending = false;
        foldPrices();
        const date = localDateKey(deps.now());
        const key = savedRecordKey(date);
        const state = get();
        const record = encodeDayRecord(state, date);
        let failure = deps.storage.write(key, record);
        if (failure && isQuotaError(failure)) {
          // Storage shared with other windows may still be too full; rather than keep an ever
          // older record, keep today's with the OI series of what the window shows (the
          // service's history refills the rest on the next start).
          const shown = state.selectedExpiry !== null ? state.oiTimeSeries[state.selectedIndex][state.selectedExpiry] : undefined;
          const narrowed = encodeDayRecord({ ...state, oiTimeSeries: { NIFTY: {}, SENSEX: {}, ...(shown ? { [state.selectedIndex]: { [state.selectedExpiry as string]: shown } } : {}) } }, date);
          const retry = deps.storage.write(key, narrowed);
          if (!retry) deps.log.error('[OIAnalysisStore] Persist failed:', failure, '- saved the shown expiry\'s OI series only');
          failure = retry;
        }
        if (failure) deps.log.error('[OIAnalysisStore] Persist failed:', failure);
      }, SAVE_DELAY_MS);
    };

    const handleFullUpdate = (record: unknown) => {
      if (!isRecord(record)) return;
      foldPrices();
      const t = deps.now();
      const state = get();
      const next: Partial<OIAnalysisData> = {};
      const niftySpot = finiteNumber(record.nifty_spot);
      const sensexSpot = finiteNumber(record.sensex_spot);
      if (niftySpot !== null && niftySpot !== 0) next.niftySpot = niftySpot;
      if (sensexSpot !== null && sensexSpot !== 0) next.sensexSpot = sensexSpot;

      const received: Record<OIIndex, Record<string, readonly ChainRow[]> | null> = {
        NIFTY: receivedChains(record.nifty_option_chain, record.nifty_option_chains),
        SENSEX: receivedChains(record.sensex_option_chain, record.sensex_option_chains),
      };

      if (state.selectedExpiry === null) {
        const fresh = received[state.selectedIndex];
        if (fresh) next.selectedExpiry = getFirstExpiry(fresh);
      }

      let baseline = state.baselineSnapshots;
      let prev = state.prevSnapshots;
      let oiTimeSeries = state.oiTimeSeries;
      for (const index of ['NIFTY', 'SENSEX'] as const) {
        const chains = received[index];
        if (!chains) continue;
        const indexSeries: Record<string, SeriesMap> = { ...oiTimeSeries[index] };
        const withChanges: Record<string, readonly ChainRow[]> = {};
        for (const [expiry, rows] of Object.entries(chains)) {
          if (rows.length > 0) {
            if (!baseline[expiry] || !prev[expiry]) {
              const entries: Record<string, SnapshotEntry> = {};
              for (const row of rows) {
                const ce = idKey(row.ce_id);
                const pe = idKey(row.pe_id);
                if (ce !== null && row.ce_price !== undefined && row.ce_price !== null) entries[ce] = { oi: row.ce_oi ?? 0, ltp: row.ce_price, timestamp: t };
                if (pe !== null && row.pe_price !== undefined && row.pe_price !== null) entries[pe] = { oi: row.pe_oi ?? 0, ltp: row.pe_price, timestamp: t };
              }
              if (!baseline[expiry]) baseline = { ...baseline, [expiry]: entries };
              if (!prev[expiry]) prev = { ...prev, [expiry]: entries };
            }
            const series: Record<string, readonly OIPoint[]> = { ...(indexSeries[expiry] ?? {}) };
            for (const row of rows) {
              for (const side of ['CE', 'PE'] as const) {
                const oi = side === 'CE' ? row.ce_oi : row.pe_oi;
                const key = seriesKey(Number(row.strike), side);
                if (oi && !(series[key]?.length)) series[key] = [{ time: t, oi }];
              }
            }
            indexSeries[expiry] = series;
          }
          // The change shown is always against the start of the day, whatever the service sent.
          const base = baseline[expiry] ?? {};
          withChanges[expiry] = rows.map((row) => {
            const ce = idKey(row.ce_id);
            const pe = idKey(row.pe_id);
            const ceBase = ce !== null ? base[ce] : undefined;
            const peBase = pe !== null ? base[pe] : undefined;
            return {
              ...row,
              ce_oi_change: ceBase ? (row.ce_oi ?? 0) - ceBase.oi : 0,
              pe_oi_change: peBase ? (row.pe_oi ?? 0) - peBase.oi : 0,
            };
          });
        }
        next[chainsField(index)] = withChanges;
        oiTimeSeries = { ...oiTimeSeries, [index]: indexSeries };

        let pcr = state[pcrField(index)];
        for (const [expiry, rows] of Object.entries(withChanges)) {
          if (rows.length === 0 || (pcr[expiry]?.length ?? 0) > 0) continue;
          const point = getPcrPoint(rows, t);
          if (point) pcr = { ...pcr, [expiry]: [point] };
        }
        next[pcrField(index)] = pcr;
      }
      next.baselineSnapshots = baseline;
      next.prevSnapshots = prev;
      next.oiTimeSeries = oiTimeSeries;
      if (state.niftySpotHistory.length === 0 && next.niftySpot !== undefined) next.niftySpotHistory = [{ time: t, spot: next.niftySpot }];
      if (state.sensexSpotHistory.length === 0 && next.sensexSpot !== undefined) next.sensexSpotHistory = [{ time: t, spot: next.sensexSpot }];
      set(next);
      persist();
    };

    // A tick's price deltas come together, a thousand and more under a full subscription. They
    // are applied in order as one change: each expiry's rows are copied once, not once per
    // delta, and the window's readers are told once. The outcome is that of applying them
    // one after another.
    const applyDeltas = (deltas: readonly unknown[]) => {
      const state = get();
      const working: Record<OIIndex, Record<string, readonly ChainRow[]> | null> = { NIFTY: null, SENSEX: null };
      const owned = new Set<readonly ChainRow[]>();
      for (const delta of deltas) {
        if (!isRecord(delta)) continue;
        const side = sideOf(delta.option_type);
        const price = finiteNumber(delta.price);
        const id = finiteNumber(delta.instrument_id);
        if (!side || price === null || id === null) continue;
        const index = indexOfEvent(delta.index);
        const held = working[index] ?? chainsOf(state, index);
        const leg = findLeg(held, delta.expiry, side, id, delta.strike);
        if (!leg) continue;
        let rows = leg.rows as ChainRow[];
        if (!owned.has(rows)) {
          rows = rows.slice();
          owned.add(rows);
          const chains = working[index] ?? (working[index] = { ...held });
          chains[leg.expiry] = rows;
        }
        const row = rows[leg.at];
        const updated: ChainRow = side === 'CE' ? { ...row, ce_price: price, ce_id: id } : { ...row, pe_price: price, pe_id: id };
        updated.straddle = (updated.ce_price ?? 0) + (updated.pe_price ?? 0);
        rows[leg.at] = updated;
        notePrevious(leg.expiry, String(id), { ltp: price, timestamp: deps.now() });
      }
      const next: Partial<OIAnalysisData> = {};
      if (working.NIFTY) next.niftyOptionChains = working.NIFTY;
      if (working.SENSEX) next.sensexOptionChains = working.SENSEX;
      if (working.NIFTY || working.SENSEX) set(next);
    };

    const handleSpotUpdate = (update: unknown) => {
      if (!isRecord(update)) return;
      const spot = finiteNumber(update.spot);
      if (spot === null) return;
      const point = { time: deps.now(), spot };
      if (update.index === 'nifty') {
        set((s) => ({ niftySpot: spot, niftySpotHistory: appendSpaced(s.niftySpotHistory, point) }));
      } else if (update.index === 'sensex') {
        set((s) => ({ sensexSpot: spot, sensexSpotHistory: appendSpaced(s.sensexSpotHistory, point) }));
      }
    };

    const handleOIUpdate = (update: unknown) => {
      if (!isRecord(update)) return;
      const side = sideOf(update.option_type);
      const openInterest = finiteNumber(update.open_interest);
      const id = finiteNumber(update.instrument_id);
      if (!side || openInterest === null) return;
      const index = indexOfEvent(update.index);
      const t = deps.now();
      const state = get();
      const chains = chainsOf(state, index);
      const leg = findLeg(chains, update.expiry, side, id, update.strike);
      if (!leg) return;
      const { expiry } = leg;
      const key = idKey(update.instrument_id) ?? '';
      const baselineOfExpiry = state.baselineSnapshots[expiry];
      const row = leg.rows[leg.at];
      // A leg the baseline does not know shows the change since its previous value.
      const baseOi = baselineOfExpiry?.[key]?.oi ?? (side === 'CE' ? row.ce_oi : row.pe_oi) ?? 0;
      const updated: ChainRow =
        side === 'CE' ? { ...row, ce_oi: openInterest, ce_oi_change: openInterest - baseOi } : { ...row, pe_oi: openInterest, pe_oi_change: openInterest - baseOi };
      const rows = replaceAt(leg.rows, leg.at, updated);

      notePrevious(expiry, key, { oi: openInterest, timestamp: t });

      const strike = finiteNumber(update.strike) ?? Number(row.strike);
      const seriesName = seriesKey(strike, side);
      const indexSeries = state.oiTimeSeries[index];
      const series = indexSeries[expiry] ?? {};
      const points = series[seriesName] ?? [];
      const nextPoints = appendSpaced(points, { time: t, oi: openInterest });

      const pcrHistory = state[pcrField(index)];
      const pcrPoints = pcrHistory[expiry] ?? [];
      const pcrPoint = getPcrPoint(rows, t);
      const nextPcr = pcrPoint ? appendSpaced(pcrPoints, pcrPoint) : pcrPoints;

      set({
        [chainsField(index)]: { ...chains, [expiry]: rows },
        baselineSnapshots: baselineOfExpiry ? state.baselineSnapshots : { ...state.baselineSnapshots, [expiry]: {} },
        oiTimeSeries:
          nextPoints === points && indexSeries[expiry]
            ? state.oiTimeSeries
            : { ...state.oiTimeSeries, [index]: { ...indexSeries, [expiry]: { ...series, [seriesName]: nextPoints } } },
        [pcrField(index)]: nextPcr === pcrPoints && pcrHistory[expiry] ? pcrHistory : { ...pcrHistory, [expiry]: nextPcr },
      });
      persist();
    };

    const seedBaseline = (_index: string, expiry: string, entries: unknown) => {
      if (!isRecord(entries)) return;
      const copy: Record<string, SnapshotEntry> = {};
      for (const [id, value] of Object.entries(entries)) {
        const entry = snapshotEntryOf(value);
        if (entry) copy[id] = entry;
      }
      set((s) => ({ baselineSnapshots: { ...s.baselineSnapshots, [expiry]: copy } }));
    };

    const mergeOISnapshot = (index: OIIndex, snapshot: unknown) => {
      if (!isRecord(snapshot)) return;
      const state = get();
      const chains = chainsOf(state, index);
      const merged: Record<string, readonly ChainRow[]> = {};
      for (const [expiry, rows] of Object.entries(chains)) {
        if (rows.length === 0) {
          merged[expiry] = rows;
          continue;
        }
        const base = state.baselineSnapshots[expiry] ?? {};
        merged[expiry] = rows.map((row) => {
          const next = { ...row };
          for (const [idField, oiField, changeField] of legFields) {
            const id = idKey(row[idField]);
            if (id === null) continue;
            const held = row[oiField];
            const record = snapshot[id];
            const sent = isRecord(record) ? finiteNumber(record.oi) : null;
            const oi = sent ?? held ?? 0;
            if (sent !== null) next[oiField] = sent;
            next[changeField] = oi - (base[id]?.oi ?? held ?? 0);
          }
          return next;
        });
      }
      set({ [chainsField(index)]: merged });
      persist();
    };

    const seedOITimeSeriesFromHistory = (index: OIIndex, expiry: string, history: unknown, instruments: unknown) => {
      const state = get();
      const indexSeries = state.oiTimeSeries[index];
      const series: Record<string, readonly OIPoint[]> = { ...(indexSeries[expiry] ?? {}) };
      if (isRecord(history) && isRecord(instruments)) {
        for (const [id, list] of Object.entries(history)) {
          const instrument = instruments[id];
          if (!isRecord(instrument) || instrument.expiry !== expiry || !Array.isArray(list)) continue;
          const strike = finiteNumber(instrument.strike);
          const side = sideOf(instrument.option_type);
          if (strike === null || !side) continue;
          const key = seriesKey(strike, side);
          const held = series[key] ?? [];
          // The first full update starts each series with one live point before the history
          // arrives; the day's points from before it go in front, so a window opened
          // mid-session shows the day so far. Points the series already covers are skipped.
          const first = held.length > 0 ? held[0].time : Number.POSITIVE_INFINITY;
          const last = held.length > 0 ? held[held.length - 1].time : Number.NEGATIVE_INFINITY;
          const older: OIPoint[] = [];
          const newer: OIPoint[] = [];
          for (const point of list) {
            if (!isRecord(point)) continue;
            const time = finiteNumber(point.time);
            const oi = finiteNumber(point.oi);
            if (time === null || oi === null) continue;
            if (time > last) newer.push({ time, oi });
            else if (time < first) older.push({ time, oi });
          }
          if (older.length === 0 && newer.length === 0) continue;
          const byTime = (a: OIPoint, b: OIPoint) => a.time - b.time;
          const joined = [...older.sort(byTime), ...held, ...newer.sort(byTime)];
          series[key] = joined.length > SERIES_LIMIT ? joined.slice(joined.length - SERIES_LIMIT) : joined;
        }
      }
      set({ oiTimeSeries: { ...state.oiTimeSeries, [index]: { ...indexSeries, [expiry]: series } } });
      persist();
    };

    const hydrate = (): boolean => {
      const today = localDateKey(deps.now());
      const key = savedRecordKey(today);
      const failed = (error: unknown) => {
        deps.log.error('[OIAnalysisStore] Hydrate failed:', error);
        deps.storage.remove(key);
        return false;
      };
      let readError: unknown = null;
      const text = deps.storage.read(key, (error) => {
        readError = error;
      });
      if (readError !== null) return failed(readError);
      if (text === null) return false;
      let saved: unknown;
      try {
        saved = JSON.parse(text);
      } catch (error) {
        return failed(error);
      }
      if (!isRecord(saved)) return failed(new Error('saved record is not an object'));
      if (saved.date !== today) {
        deps.storage.remove(key);
        return false;
      }
      set(decodeDayRecord(saved));
      deps.log.log('[OIAnalysisStore] Hydrated from localStorage');
      return true;
    };

    return {
      ...initialData(),
      isConnected: false,
      setSelectedIndex: (selectedIndex) => set({ selectedIndex }),
      setSelectedExpiry: (selectedExpiry) => set({ selectedExpiry }),
      setConnected: (isConnected) => set({ isConnected }),
      setOiViewMode: (oiViewMode) => set({ oiViewMode }),
      handleFullUpdate,
      applyDelta: (delta) => applyDeltas([delta]),
      applyDeltas,
      handleSpotUpdate,
      handleOIUpdate,
      seedBaseline,
      mergeOISnapshot,
      seedOITimeSeriesFromHistory,
      persist,
      hydrate,
    };
  });
}
