// Cell formats shared by the terminal panels. Money is rupees, figures use Indian digit
// grouping (12,34,567) and large figures read in crores, lakhs and thousands.

const CRORE = 10_000_000;
const LAKH = 100_000;
const THOUSAND = 1_000;

const indianGrouping = new Intl.NumberFormat('en-IN', { maximumFractionDigits: 2 });

function isPresent(value: number | null | undefined): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** Plain figure in Indian digit grouping with at most two decimals. */
export function formatIndian(value: number): string {
  return indianGrouping.format(value);
}

/** A price or premium: two decimals when above 0, "--" otherwise (0 means no price). */
export function formatPrice(value: number | null | undefined): string {
  return isPresent(value) && value > 0 ? value.toFixed(2) : '--';
}

/** A value shown with two decimals even when 0 or negative (MTM, averages). */
export function formatFixed2(value: number | null | undefined): string {
  return (isPresent(value) ? value : 0).toFixed(2);
}

/** Open interest magnitude without a sign: 1.23Cr, 2.50L, 4.6K, 999. */
function formatOiMagnitude(magnitude: number): string {
  if (magnitude >= CRORE) return `${(magnitude / CRORE).toFixed(2)}Cr`;
  if (magnitude >= LAKH) return `${(magnitude / LAKH).toFixed(2)}L`;
  if (magnitude >= THOUSAND) return `${(magnitude / THOUSAND).toFixed(1)}K`;
  return formatIndian(magnitude);
}

/** Open interest label of a chain cell; 0 (or no value) reads "--". */
export function formatOiLabel(oi: number | null | undefined): string {
  if (!isPresent(oi) || oi === 0) return '--';
  return oi < 0 ? `-${formatOiMagnitude(-oi)}` : formatOiMagnitude(oi);
}

/** Signed open interest change ("+2.50L", "-15.0K"); empty text when there is no change. */
export function formatOiChange(change: number | null | undefined): string {
  if (!isPresent(change) || change === 0) return '';
  return `${change > 0 ? '+' : '-'}${formatOiMagnitude(Math.abs(change))}`;
}

/** Account amounts of the balance dialog: "1.23 Cr", "2.50 L", "99,999.46", "--" when missing. */
export function formatAmount(value: number | null | undefined): string {
  if (!isPresent(value)) return '--';
  const magnitude = Math.abs(value);
  if (magnitude >= CRORE) return `${(value / CRORE).toFixed(2)} Cr`;
  if (magnitude >= LAKH) return `${(value / LAKH).toFixed(2)} L`;
  return formatIndian(value);
}

import type { GreekId } from '../state/tradingSettings';

export type { GreekId };

const greekDecimals: Record<Exclude<GreekId, 'iv'>, number> = {
  delta: 3,
  gamma: 4,
  theta: 2,
  vega: 3,
  rho: 3,
};

/** One greek of a chain cell; implied volatility arrives as a fraction and shows as percent. */
export function formatGreek(greek: GreekId, value: number | null | undefined): string {
  if (!isPresent(value)) return '--';
  if (greek === 'iv') return `${(value * 100).toFixed(1)}%`;
  return value.toFixed(greekDecimals[greek]);
}

/** Expiry keys are shown with "/" where the service writes ":". */
export function formatExpiryKey(key: string): string {
  return key.replaceAll(':', '/');
}
