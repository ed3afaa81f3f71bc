// The figures an option seller reads off the OI window: put-call ratio, total OI, the
// strike nearest the spot, each leg's build-up signal and max pain. Plain functions of the
// chain rows, so the window, the charts and the tests share one definition of each.
import type { ChainRow } from '../../state/optionChainStore';
import { formatIndian } from '../../terminal/format';

export interface PCRPoint {
  time: number;
  pcr: number;
  totalCeOI: number;
  totalPeOI: number;
}

export interface OiTotals {
  ce: number;
  pe: number;
}

export function getOiTotals(rows: readonly ChainRow[]): OiTotals {
  let ce = 0;
  let pe = 0;
  for (const row of rows) {
    ce += row.ce_oi ?? 0;
    pe += row.pe_oi ?? 0;
  }
  return { ce, pe };
}

/** The PCR point of a list of rows at `time`; none while the calls hold no OI. */
export function getPcrPoint(rows: readonly ChainRow[], time: number): PCRPoint | null {
  const { ce, pe } = getOiTotals(rows);
  if (ce === 0) return null;
  return { time, pcr: Math.round((pe / ce) * 10_000) / 10_000, totalCeOI: ce, totalPeOI: pe };
}

export type PcrTone = 'bullish' | 'bearish' | 'neutral';

/** The header's PCR: two decimals, green above 1, red below 0.80, plain from 0.80 to 1.00. */
export function getPcrFigure(rows: readonly ChainRow[]): { text: string; tone: PcrTone } {
  const { ce, pe } = getOiTotals(rows);
  if (ce === 0) return { text: '--', tone: 'neutral' };
  const rounded = Math.round((pe / ce) * 100) / 100;
  // The tone follows the figure the trader reads, so 0.795 shown as "0.80" is not red.
  const tone: PcrTone = rounded > 1 ? 'bullish' : rounded < 0.8 ? 'bearish' : 'neutral';
  return { text: rounded.toFixed(2), tone };
}

const CRORE = 10_000_000;
const LAKH = 100_000;
const THOUSAND = 1_000;

/** Header total OI: "2.50 Cr", "5.00 L", "99,999"; "--" when there is none. */
export function formatTotalOi(total: number): string {
  if (!Number.isFinite(total) || total === 0) return '--';
  if (total >= CRORE) return `${(total / CRORE).toFixed(2)} Cr`;
  if (total >= LAKH) return `${(total / LAKH).toFixed(2)} L`;
  return formatIndian(Math.round(total));
}

export function formatSpot(spot: number): string {
  return Number.isFinite(spot) && spot !== 0 ? spot.toFixed(2) : '--';
}

/** Chart figures: "1.5Cr", "2.3L", "80K", "999", with a leading "-" for a negative value. */
export function formatMagnitude(value: number): string {
  const magnitude = Math.abs(value);
  const sign = value < 0 ? '-' : '';
  if (magnitude >= CRORE) return `${sign}${(magnitude / CRORE).toFixed(1)}Cr`;
  if (magnitude >= LAKH) return `${sign}${(magnitude / LAKH).toFixed(1)}L`;
  if (magnitude >= THOUSAND) return `${sign}${(magnitude / THOUSAND).toFixed(0)}K`;
  return `${sign}${magnitude}`;
}

/** Local time of day, 24-hour "HH:MM". */
export function formatClock(time: number): string {
  const d = new Date(time);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** The strike nearest the spot, the first in list order on a tie; none without a spot or rows. */
export function getSpotAtmStrike(rows: readonly ChainRow[], spot: number): number | null {
  if (!spot || rows.length === 0) return null;
  let best: number | null = null;
  let bestDistance = Number.POSITIVE_INFINITY;
  for (const row of rows) {
    const distance = Math.abs(spot - Number(row.strike));
    if (distance < bestDistance) {
      bestDistance = distance;
      best = Number(row.strike);
    }
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Build-up signals

export type Buildup = 'long-buildup' | 'short-buildup' | 'long-unwinding' | 'short-covering' | 'neutral';

export const buildupLabels: Record<Buildup, string> = {
  'long-buildup': 'Long Buildup',
  'short-buildup': 'Short Buildup',
  'long-unwinding': 'Long Unwinding',
  'short-covering': 'Short Covering',
  neutral: '--',
};

/** OI up with price up is longs coming in; OI up otherwise is writers; OI down is unwinding or covering. */
export function getBuildup(oiChange: number, priceChange: number): Buildup {
  if (!oiChange) return 'neutral';
  if (oiChange > 0) return priceChange > 0 ? 'long-buildup' : 'short-buildup';
  return priceChange < 0 ? 'long-unwinding' : 'short-covering';
}

export interface BaselineLookup {
  readonly [instrumentId: string]: { readonly oi: number; readonly ltp?: number } | undefined;
}

/** Price move since the start of the day; 0 for a leg the baseline does not know. */
export function getPriceChange(price: number, instrumentId: number | undefined, baseline: BaselineLookup): number {
  if (instrumentId === undefined || instrumentId === null) return 0;
  const entry = baseline[String(instrumentId)];
  return entry ? price - (entry.ltp ?? 0) : 0;
}

export interface OITableRow {
  strike: number;
  ceOI: number;
  peOI: number;
  ceLTP: number;
  peLTP: number;
  ceOIChange: number;
  peOIChange: number;
  ceBuildup: Buildup;
  peBuildup: Buildup;
}

function sameTableRow(a: OITableRow, b: OITableRow): boolean {
  return (
    a.strike === b.strike &&
    a.ceOI === b.ceOI &&
    a.peOI === b.peOI &&
    a.ceLTP === b.ceLTP &&
    a.peLTP === b.peLTP &&
    a.ceOIChange === b.ceOIChange &&
    a.peOIChange === b.peOIChange &&
    a.ceBuildup === b.ceBuildup &&
    a.peBuildup === b.peBuildup
  );
}

/**
 * The table's rows. A row equal to the one at its place in `previous` is that same object,
 * so the table redraws only the strikes whose figures moved.
 */
export function getTableRows(rows: readonly ChainRow[], baseline: BaselineLookup, previous: readonly OITableRow[] = []): OITableRow[] {
  return rows.map((row, at) => {
    const ceLTP = row.ce_price ?? 0;
    const peLTP = row.pe_price ?? 0;
    const ceOIChange = row.ce_oi_change ?? 0;
    const peOIChange = row.pe_oi_change ?? 0;
    const next: OITableRow = {
      strike: Number(row.strike),
      ceOI: row.ce_oi ?? 0,
      peOI: row.pe_oi ?? 0,
      ceLTP,
      peLTP,
      ceOIChange,
      peOIChange,
      ceBuildup: getBuildup(ceOIChange, getPriceChange(ceLTP, row.ce_id, baseline)),
      peBuildup: getBuildup(peOIChange, getPriceChange(peLTP, row.pe_id, baseline)),
    };
    const held = previous[at];
    return held && sameTableRow(held, next) ? held : next;
  });
}

/** The longest OI bar's length: the largest OI of either side, 1 when all are 0. */
export function getMaxOi(rows: readonly OITableRow[]): number {
  let max = 0;
  for (const row of rows) max = Math.max(max, row.ceOI, row.peOI);
  return max > 0 ? max : 1;
}

export type ChangeTone = 'up' | 'down' | 'flat';

/** Chg(%) of a leg: the change against the OI it started from; "New" when it started from 0. */
export function formatChangePercent(oi: number, change: number): { text: string; tone: ChangeTone } {
  if (!change) return { text: '--', tone: 'flat' };
  const tone: ChangeTone = change > 0 ? 'up' : 'down';
  const base = oi - change;
  if (base === 0) return { text: 'New', tone };
  const percent = ((change / base) * 100).toFixed(1);
  // A change under 0.05 % of a large OI rounds to zero, which reads "0.0%" (in the change's
  // colour): "+0.0%" or "-0.0%" would be a zero with a sign.
  if (Number(percent) === 0) return { text: '0.0%', tone };
  return { text: `${change > 0 ? '+' : ''}${percent}%`, tone };
}

// ---------------------------------------------------------------------------------------------
// Max pain

export interface PainPoint {
  strike: number;
  cePain: number;
  pePain: number;
  totalPain: number;
}

export interface MaxPain {
  points: PainPoint[];
  maxPainStrike: number | null;
  distance: number;
  distancePct: number;
}

/**
 * What option holders would be paid at expiry if the index settled at each strike; the
 * strike where that payout is smallest is max pain (the first one on a tie).
 */
export function computeMaxPain(rows: readonly ChainRow[], spot: number): MaxPain {
  const strikes = rows.map((row) => Number(row.strike));
  const ceOi = rows.map((row) => row.ce_oi ?? 0);
  const peOi = rows.map((row) => row.pe_oi ?? 0);
  const points: PainPoint[] = [];
  let best: PainPoint | null = null;
  for (const expiryPrice of strikes) {
    let cePain = 0;
    let pePain = 0;
    for (let i = 0; i < strikes.length; i += 1) {
      if (expiryPrice > strikes[i]) cePain += (expiryPrice - strikes[i]) * ceOi[i];
      else if (strikes[i] > expiryPrice) pePain += (strikes[i] - expiryPrice) * peOi[i];
    }
    const point = { strike: expiryPrice, cePain, pePain, totalPain: cePain + pePain };
    points.push(point);
    if (best === null || point.totalPain < best.totalPain) best = point;
  }
  const maxPainStrike = best?.strike ?? null;
  return { points, maxPainStrike, ...getMaxPainDistance(maxPainStrike, spot) };
}

/** How far max pain lies from the spot, in points and in percent (two decimals); 0 without a spot. */
export function getMaxPainDistance(maxPainStrike: number | null, spot: number): { distance: number; distancePct: number } {
  if (maxPainStrike === null || !spot) return { distance: 0, distancePct: 0 };
  const distance = maxPainStrike - spot;
  return { distance, distancePct: Math.round((distance / spot) * 10_000) / 100 };
}
