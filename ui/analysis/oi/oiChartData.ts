// What the three OI charts draw, worked out from the store's rows and series without any
// chart library: the series keys and their default choice, intraday values, the strikes
// shown around a centre, and the open-interest bars with the day's increase or decrease.
import type { ChainRow } from '../../state/optionChainStore';
import type { BaselineLookup } from './oiMath';
import { getSpotAtmStrike } from './oiMath';

export const MAX_SELECTED_SERIES = 12;

export const seriesPalette = [
  '#3b82f6',
  '#ef4444',
  '#10b981',
  '#f59e0b',
  '#8b5cf6',
  '#ec4899',
  '#06b6d4',
  '#f97316',
  '#14b8a6',
  '#a855f7',
  '#e879f9',
  '#22d3ee',
] as const;

export function seriesColour(position: number): string {
  return seriesPalette[position % seriesPalette.length];
}

interface ParsedKey {
  strike: number;
  side: 'CE' | 'PE';
}

export function parseSeriesKey(key: string): ParsedKey | null {
  const at = key.lastIndexOf('_');
  const side = key.slice(at + 1);
  const strike = Number(key.slice(0, at));
  if (at <= 0 || (side !== 'CE' && side !== 'PE') || !Number.isFinite(strike)) return null;
  return { strike, side };
}

/** "24000_CE" reads "24000 CE". */
export function seriesLabel(key: string): string {
  return key.replace('_', ' ');
}

/** Keys ordered by strike, the call before the put at one strike. */
export function getSeriesKeys(series: Readonly<Record<string, unknown>>): string[] {
  const parsed: Array<{ key: string } & ParsedKey> = [];
  for (const key of Object.keys(series)) {
    const p = parseSeriesKey(key);
    if (p) parsed.push({ key, ...p });
  }
  parsed.sort((a, b) => a.strike - b.strike || (a.side === b.side ? 0 : a.side === 'CE' ? -1 : 1));
  return parsed.map((p) => p.key);
}

/** ATM call, ATM put, the call a step above and the put a step below: the legs a seller watches first. */
export function getDefaultSelection(rows: readonly ChainRow[], spot: number, keys: readonly string[]): string[] {
  const atm = getSpotAtmStrike(rows, spot);
  if (atm === null || keys.length === 0) return [];
  const step = rows.length >= 2 ? Math.abs(Number(rows[1].strike) - Number(rows[0].strike)) : 50;
  const available = new Set(keys);
  const candidates = [`${atm}_CE`, `${atm}_PE`, `${atm + step}_CE`, `${atm - step}_PE`];
  return candidates.filter((key) => available.has(key));
}

/** Ticking a key: off when on; on (appended) when there is room for it. */
export function toggleSelection(selection: readonly string[], key: string): readonly string[] {
  if (selection.includes(key)) return selection.filter((k) => k !== key);
  if (selection.length >= MAX_SELECTED_SERIES) return selection;
  return [...selection, key];
}

/** The baseline OI of the leg a key names, 0 when the chain or the baseline does not know it. */
export function getBaselineOi(key: string, rows: readonly ChainRow[], baseline: BaselineLookup): number {
  const parsed = parseSeriesKey(key);
  if (!parsed) return 0;
  const row = rows.find((r) => Number(r.strike) === parsed.strike);
  const id = parsed.side === 'CE' ? row?.ce_id : row?.pe_id;
  if (id === undefined || id === null) return 0;
  return baseline[String(id)]?.oi ?? 0;
}

export type OIViewMode = 'cumulative' | 'intraday';

/** The OI a key's leg holds now, as the table shows it; null when the chain does not know it. */
export function getLegOi(key: string, rows: readonly ChainRow[]): number | null {
  const parsed = parseSeriesKey(key);
  if (!parsed) return null;
  const row = rows.find((r) => Number(r.strike) === parsed.strike);
  const oi = parsed.side === 'CE' ? row?.ce_oi : row?.pe_oi;
  return typeof oi === 'number' && Number.isFinite(oi) ? oi : null;
}

/**
 * [time, value] pairs of one series: the OI itself, or its change since the start of the day.
 *
 * A series keeps a point at most every 5 s, and an update inside that gap is not kept; the
 * OI a chain refresh or a reopened window brings adds no point either. Until the leg's next
 * kept update the line would end on an older OI than the table shows, at times for minutes.
 * `live` (the leg's OI now) ends the line at the chart's present when it differs from the
 * last point.
 */
export function getSeriesValues(
  points: readonly { time: number; oi: number }[],
  mode: OIViewMode,
  baselineOi: number,
  live?: { time: number; oi: number | null },
): Array<[number, number]> {
  const offset = mode === 'intraday' ? baselineOi : 0;
  const values: Array<[number, number]> = points.map((p) => [p.time, p.oi - offset]);
  const last = points[points.length - 1];
  if (live && live.oi !== null && last && live.oi !== last.oi && live.time > last.time) values.push([live.time, live.oi - offset]);
  return values;
}

/**
 * A range for an axis whose values are all one number, or null to let the chart choose. The
 * chart library widens such an axis by half the value either way (a spot of 25,870 reads
 * 10,000-40,000) or, for times, by a whole day either way, which leaves a window opened
 * before the service has any earlier points, or a spot line with its first point only, drawn
 * as a dot lost on a vast empty axis. A flat axis gets `pad` either side instead.
 */
export function flatAxisRange(extent: { min: number; max: number }, pad: number): { min: number; max: number } | null {
  const { min, max } = extent;
  if (!Number.isFinite(min) || !Number.isFinite(max) || max > min) return null;
  return { min: min - pad, max: max + pad };
}

/** Either side of a flat value axis: a hundredth of the value, 1 for a zero. */
export function flatValuePad(value: number): number {
  return Math.abs(value) / 100 || 1;
}

/**
 * A flat value axis's range: `pad` either side, each end taken outwards to a whole step (the
 * power of ten at or below the pad), so that its end labels read as round numbers, 25,600
 * and 26,200 for a spot of 25,870, not 25,611 and 26,129. Null when the axis is not flat.
 */
export function flatValueRange(extent: { min: number; max: number }): { min: number; max: number } | null {
  const range = flatAxisRange(extent, flatValuePad(extent.min));
  if (!range) return null;
  const pad = flatValuePad(extent.min);
  const step = 10 ** Math.floor(Math.log10(pad));
  // Through toPrecision, so a step below 1 gives -65.7 rather than -65.70000000000002.
  const tidy = (value: number) => Number(value.toPrecision(12));
  return { min: tidy(Math.floor(range.min / step) * step), max: tidy(Math.ceil(range.max / step) * step) };
}

/** Strikes shown by the bar charts: 15 either side of the centre once a chain has more than 30. */
export function getShownRange(rows: readonly ChainRow[], centre: number | null): { from: number; to: number } {
  const all = { from: 0, to: rows.length };
  if (centre === null || rows.length <= 30) return all;
  const at = rows.findIndex((row) => Number(row.strike) === centre);
  if (at < 0) return all;
  return { from: Math.max(0, at - 15), to: Math.min(rows.length, at + 16) };
}

export function getLabelInterval(shown: number, per: number): number {
  return Math.max(1, Math.floor(shown / per));
}

export interface OIBarEntry {
  strike: string;
  peOIBase: number;
  peOIInc: number;
  peOIDec: number;
  ceOIBase: number;
  ceOIInc: number;
  ceOIDec: number;
}

/** A leg's bar: what it held at the start plus today's increase, or all it holds with today's decrease beside it. */
export function splitOiChange(oi: number, change: number): { base: number; inc: number; dec: number } {
  if (change > 0) return { base: oi - change, inc: change, dec: 0 };
  if (change < 0) return { base: oi, inc: 0, dec: -change };
  return { base: oi, inc: 0, dec: 0 };
}

export function getOpenInterestBars(rows: readonly ChainRow[]): OIBarEntry[] {
  return rows.map((row) => {
    const pe = splitOiChange(row.pe_oi ?? 0, row.pe_oi_change ?? 0);
    const ce = splitOiChange(row.ce_oi ?? 0, row.ce_oi_change ?? 0);
    return {
      strike: String(Number(row.strike)),
      peOIBase: pe.base,
      peOIInc: pe.inc,
      peOIDec: pe.dec,
      ceOIBase: ce.base,
      ceOIInc: ce.inc,
      ceOIDec: ce.dec,
    };
  });
}

/**
 * Whether two row lists hold the same strikes, ids and open interest. Price deltas replace
 * the rows many times a second; the OI charts keep their drawing while none of this moved.
 */
export function sameOpenInterest(a: readonly ChainRow[], b: readonly ChainRow[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) {
    const x = a[i];
    const y = b[i];
    if (x === y) continue;
    if (
      x.strike !== y.strike ||
      x.ce_id !== y.ce_id ||
      x.pe_id !== y.pe_id ||
      x.ce_oi !== y.ce_oi ||
      x.pe_oi !== y.pe_oi ||
      x.ce_oi_change !== y.ce_oi_change ||
      x.pe_oi_change !== y.pe_oi_change
    )
      return false;
  }
  return true;
}
