// The OI window's saved day record, "oiAnalysis_{date}".
//
// A full subscription streams over a thousand legs, and a day of their OI written as
// {time, oi} records comes to several megabytes: more than a web view keeps per site, so
// saves failed from late morning on. The record therefore holds:
//   * every series and history as packed rows (packedColumns.ts): times in whole seconds,
//     prices in paise, OI in its own whole numbers; a PCR point's ratio is worked out again
//     from its two totals, as the store works it out;
//   * baselines and previous values as packed rows of (id, OI, price, time) per expiry;
//   * the chain rows with the fields this window reads, without the greeks (the service's
//     "/data" sends whole rows again at every start);
//   * the OI series of the index the window shows. The other index's series are the service's
//     "/oi_history" to give back: the window asks for them when the trader switches to it.
// Records saved before this form (points as records, or series as flat lists of changes) are
// still read, so a window upgraded mid-session continues the day.
import { isRecord } from '../../services/fieldReading';
import type { ChainRow, OptionChains } from '../../state/optionChainStore';
import { packColumns, unpackRows, isPackedRows, type Precision } from './packedColumns';
import { decodeSeries } from './savedSeries';
import type { OIAnalysisData, OIIndex, OIPoint, OITimeSeries, PCRHistory, PCRPoint, SeriesMap, SnapshotEntry, SnapshotMap, SnapshotsByExpiry, SpotPoint } from './oiAnalysisStore';

/** Marks a record in this form; records without it are read the older way. */
export const RECORD_FORMAT = 2;

const SECONDS: Precision = -3;
const WHOLE: Precision = 0;
const PAISE: Precision = 2;
const OI_POINT: Precision[] = [SECONDS, WHOLE];
const SPOT_POINT: Precision[] = [SECONDS, PAISE];
const PCR_TOTALS: Precision[] = [SECONDS, WHOLE, WHOLE];
const SNAPSHOT_ENTRY: Precision[] = [WHOLE, WHOLE, PAISE, SECONDS];

const SAVED_ROW_FIELDS = ['strike', 'ce_id', 'pe_id', 'ce_price', 'pe_price', 'straddle', 'ce_oi', 'pe_oi', 'ce_oi_change', 'pe_oi_change'] as const;

export function initialData(): OIAnalysisData {
  return {
    selectedIndex: 'NIFTY',
    selectedExpiry: null,
    niftyOptionChains: {},
    sensexOptionChains: {},
    niftySpot: 0,
    sensexSpot: 0,
    baselineSnapshots: {},
    prevSnapshots: {},
    niftyPCRHistory: {},
    sensexPCRHistory: {},
    oiTimeSeries: { NIFTY: {}, SENSEX: {} },
    niftySpotHistory: [],
    sensexSpotHistory: [],
    oiViewMode: 'cumulative',
  };
}

// ---------------------------------------------------------------------------------------------
// Writing

function mapValues<T, U>(map: Readonly<Record<string, T>>, fn: (value: T) => U): Record<string, U> {
  const out: Record<string, U> = {};
  for (const [key, value] of Object.entries(map)) out[key] = fn(value);
  return out;
}

// The store replaces a list or map only when it changes, and most series do not change
// between two saves two seconds apart: each is packed once per change, not once per save.
const packedOnce = new WeakMap<object, unknown>();

function once(source: object, pack: () => unknown): unknown {
  let packed = packedOnce.get(source);
  if (packed === undefined) {
    packed = pack();
    packedOnce.set(source, packed);
  }
  return packed;
}

/** A packed table, or the list as it is when a value does not fit one (never seen from the service). */
function packedOr<T>(list: readonly T[], columns: ReadonlyArray<(item: T) => number>, precisions: Precision[]): unknown {
  return once(list, () => packColumns(columns.map((column) => list.map(column)), precisions) ?? list);
}

function isIdText(key: string): boolean {
  const id = Number(key);
  return Number.isSafeInteger(id) && String(id) === key;
}

function packSnapshots(map: SnapshotMap): unknown {
  return once(map, () => packSnapshotRows(map));
}

function packSnapshotRows(map: SnapshotMap): unknown {
  const keys = Object.keys(map);
  if (!keys.every(isIdText)) return map;
  const ids = keys.map(Number).sort((a, b) => a - b);
  const entries = ids.map((id) => map[String(id)]);
  return packColumns([ids, entries.map((e) => e.oi), entries.map((e) => e.ltp), entries.map((e) => e.timestamp)], SNAPSHOT_ENTRY) ?? map;
}

function trimRow(row: ChainRow): Partial<ChainRow> {
  const kept: Record<string, unknown> = {};
  for (const field of SAVED_ROW_FIELDS) if (row[field] !== undefined) kept[field] = row[field];
  return kept as Partial<ChainRow>;
}

function packSeriesMap(series: SeriesMap): Record<string, unknown> {
  return mapValues(series, (points) => packedOr(points, [(p) => p.time, (p) => p.oi], OI_POINT));
}

/** The record to save for `data` on `date`. */
export function encodeDayRecord(data: OIAnalysisData, date: string): Record<string, unknown> {
  const shown: OIIndex = data.selectedIndex;
  const pcr = (history: PCRHistory) => mapValues(history, (points) => packedOr(points, [(p) => p.time, (p) => p.totalCeOI, (p) => p.totalPeOI], PCR_TOTALS));
  const spots = (points: readonly SpotPoint[]) => packedOr(points, [(p) => p.time, (p) => p.spot], SPOT_POINT);
  return {
    date,
    format: RECORD_FORMAT,
    selectedIndex: data.selectedIndex,
    selectedExpiry: data.selectedExpiry,
    niftyOptionChains: mapValues(data.niftyOptionChains, (rows) => rows.map(trimRow)),
    sensexOptionChains: mapValues(data.sensexOptionChains, (rows) => rows.map(trimRow)),
    niftySpot: data.niftySpot,
    sensexSpot: data.sensexSpot,
    baselineSnapshots: mapValues(data.baselineSnapshots, packSnapshots),
    prevSnapshots: mapValues(data.prevSnapshots, packSnapshots),
    niftyPCRHistory: pcr(data.niftyPCRHistory),
    sensexPCRHistory: pcr(data.sensexPCRHistory),
    oiTimeSeries: { [shown]: mapValues(data.oiTimeSeries[shown], packSeriesMap) },
    niftySpotHistory: spots(data.niftySpotHistory),
    sensexSpotHistory: spots(data.sensexSpotHistory),
    oiViewMode: data.oiViewMode,
  };
}

// ---------------------------------------------------------------------------------------------
// Reading

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function recordOf(value: unknown): Record<string, unknown> {
  return isRecord(value) ? value : {};
}

function readOIPoints(saved: unknown): OIPoint[] {
  if (isPackedRows(saved)) return (unpackRows(saved, OI_POINT) ?? []).map(([time, oi]) => ({ time, oi }));
  return decodeSeries(saved);
}

function readSpotPoints(saved: unknown): SpotPoint[] {
  if (isPackedRows(saved)) return (unpackRows(saved, SPOT_POINT) ?? []).map(([time, spot]) => ({ time, spot }));
  if (!Array.isArray(saved)) return [];
  return saved.filter((p): p is SpotPoint => isRecord(p) && finite(p.time) && finite(p.spot)).map((p) => ({ time: p.time, spot: p.spot }));
}

function pcrPointOf(time: number, ce: number, pe: number): PCRPoint {
  return { time, pcr: Math.round((pe / ce) * 10_000) / 10_000, totalCeOI: ce, totalPeOI: pe };
}

function readPcrPoints(saved: unknown): PCRPoint[] {
  if (isPackedRows(saved)) return (unpackRows(saved, PCR_TOTALS) ?? []).filter(([, ce]) => ce !== 0).map(([time, ce, pe]) => pcrPointOf(time, ce, pe));
  if (!Array.isArray(saved)) return [];
  return saved
    .filter((p): p is PCRPoint => isRecord(p) && finite(p.time) && finite(p.pcr) && finite(p.totalCeOI) && finite(p.totalPeOI))
    .map(({ time, pcr, totalCeOI, totalPeOI }) => ({ time, pcr, totalCeOI, totalPeOI }));
}

function readSnapshots(saved: unknown): SnapshotMap {
  if (isPackedRows(saved)) {
    const entries: Record<string, SnapshotEntry> = {};
    for (const [id, oi, ltp, timestamp] of unpackRows(saved, SNAPSHOT_ENTRY) ?? []) entries[String(id)] = { oi, ltp, timestamp };
    return entries;
  }
  const entries: Record<string, SnapshotEntry> = {};
  for (const [id, value] of Object.entries(recordOf(saved))) {
    if (isRecord(value) && finite(value.oi)) entries[id] = { oi: value.oi, ltp: finite(value.ltp) ? value.ltp : 0, timestamp: finite(value.timestamp) ? value.timestamp : 0 };
  }
  return entries;
}

function readChains(saved: unknown): OptionChains {
  const chains: Record<string, readonly ChainRow[]> = {};
  for (const [expiry, rows] of Object.entries(recordOf(saved))) {
    if (Array.isArray(rows)) chains[expiry] = rows.filter(isRecord) as unknown as ChainRow[];
  }
  return chains;
}

function readSeriesByIndex(saved: unknown, index: OIIndex): Record<string, SeriesMap> {
  return mapValues(recordOf(recordOf(saved)[index]), (series) => mapValues(recordOf(series), readOIPoints));
}

/** The store's fields from a saved record of either form; a missing or unreadable field takes its initial value. */
export function decodeDayRecord(saved: Record<string, unknown>): OIAnalysisData {
  const initial = initialData();
  const byExpiry = <T>(value: unknown, read: (v: unknown) => T) => mapValues(recordOf(value), read);
  const oiTimeSeries: OITimeSeries = { NIFTY: readSeriesByIndex(saved.oiTimeSeries, 'NIFTY'), SENSEX: readSeriesByIndex(saved.oiTimeSeries, 'SENSEX') };
  const baselineSnapshots: SnapshotsByExpiry = byExpiry(saved.baselineSnapshots, readSnapshots);
  const prevSnapshots: SnapshotsByExpiry = byExpiry(saved.prevSnapshots, readSnapshots);
  const selectedIndex = saved.selectedIndex === 'NIFTY' || saved.selectedIndex === 'SENSEX' ? saved.selectedIndex : initial.selectedIndex;
  return {
    selectedIndex,
    selectedExpiry: saved.selectedExpiry === null || typeof saved.selectedExpiry === 'string' ? saved.selectedExpiry : initial.selectedExpiry,
    niftyOptionChains: readChains(saved.niftyOptionChains),
    sensexOptionChains: readChains(saved.sensexOptionChains),
    niftySpot: finite(saved.niftySpot) ? saved.niftySpot : initial.niftySpot,
    sensexSpot: finite(saved.sensexSpot) ? saved.sensexSpot : initial.sensexSpot,
    baselineSnapshots,
    prevSnapshots,
    niftyPCRHistory: byExpiry(saved.niftyPCRHistory, readPcrPoints),
    sensexPCRHistory: byExpiry(saved.sensexPCRHistory, readPcrPoints),
    oiTimeSeries,
    niftySpotHistory: readSpotPoints(saved.niftySpotHistory),
    sensexSpotHistory: readSpotPoints(saved.sensexSpotHistory),
    oiViewMode: saved.oiViewMode === 'cumulative' || saved.oiViewMode === 'intraday' ? saved.oiViewMode : initial.oiViewMode,
  };
}
