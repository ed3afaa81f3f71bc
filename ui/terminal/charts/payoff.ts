// Expiry payoff of the open option positions against the underlying price. Plain numbers in,
// plain numbers out: the chart only draws what this module computes, and the benchmark
// measures exactly this code.

/** The fields of a position record the payoff reads. */
export interface PayoffPosition {
  optionType: string;
  strike: number;
  netQty: number;
  buyQty: number;
  sellQty: number;
  buyAvg: number;
  sellAvg: number;
}

export interface PayoffPoint {
  x: number;
  y: number;
}

export interface PayoffResult {
  curve: PayoffPoint[];
  maxProfit: number;
  maxLoss: number;
  /** Profit and loss bounds around the spot, used while auto-fit is off. */
  profitBound: number;
  lossBound: number;
  breakEvens: number[];
}

interface Leg {
  call: boolean;
  strike: number;
  netQty: number;
  entry: number;
}

const WIDE_POINTS = 501;
const NEAR_POINTS = 101;

const finite = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : Number(value) || 0);

function getRealized(positions: readonly PayoffPosition[]): number {
  let realized = 0;
  for (const p of positions) {
    realized += Math.min(Math.abs(finite(p.buyQty)), Math.abs(finite(p.sellQty))) * (finite(p.sellAvg) - finite(p.buyAvg));
  }
  return realized;
}

function getLegs(positions: readonly PayoffPosition[]): Leg[] {
  const legs: Leg[] = [];
  for (const p of positions) {
    const netQty = finite(p.netQty);
    if ((p.optionType !== 'CE' && p.optionType !== 'PE') || netQty === 0) continue;
    legs.push({ call: p.optionType === 'CE', strike: finite(p.strike), netQty, entry: netQty > 0 ? finite(p.buyAvg) : finite(p.sellAvg) });
  }
  return legs;
}

function evaluate(legs: readonly Leg[], realized: number, price: number): number {
  let total = realized;
  for (const leg of legs) {
    const intrinsic = leg.call ? Math.max(0, price - leg.strike) : Math.max(0, leg.strike - price);
    total += leg.netQty * (intrinsic - leg.entry);
  }
  return total;
}

function grid(from: number, to: number, points: number): number[] {
  const step = (to - from) / (points - 1);
  return Array.from({ length: points }, (_, k) => from + k * step);
}

function getStrikeRange(positions: readonly PayoffPosition[], spot: number): { low: number; high: number } {
  let low = Infinity;
  let high = -Infinity;
  for (const p of positions) {
    const strike = finite(p.strike);
    if (strike > 0) {
      low = Math.min(low, strike);
      high = Math.max(high, strike);
    }
  }
  if (low === Infinity) {
    const fallbackLow = Math.max(1, 0.6 * spot);
    return { low: fallbackLow, high: Math.max(fallbackLow + 1, 1.4 * spot) };
  }
  return { low, high };
}

function getBreakEvens(curve: readonly PayoffPoint[]): number[] {
  const found: number[] = [];
  for (let k = 1; k < curve.length; k += 1) {
    const { x: x1, y: y1 } = curve[k - 1]!;
    const { x: x2, y: y2 } = curve[k]!;
    if (!(y1 * y2 < 0 || y1 === 0 || y2 === 0)) continue;
    found.push(y1 === y2 ? x1 : x1 + (-y1 / (y2 - y1)) * (x2 - x1));
  }
  return found;
}

function getDisplayBounds(values: readonly number[]): { profitBound: number; lossBound: number } {
  const mean = values.reduce((sum, v) => sum + v, 0) / values.length;
  const sigma = Math.sqrt(values.reduce((sum, v) => sum + (v - mean) ** 2, 0) / values.length);
  const profitBound = Math.min(Math.max(...values), mean + 2 * sigma);
  let lossBound = Math.max(Math.min(...values), mean - 2 * sigma);
  // A far-away tail loss would flatten the region around the spot to a line.
  if (profitBound > 0 && Math.abs(lossBound) > 3 * profitBound) lossBound = -3 * profitBound;
  return { profitBound, lossBound };
}

/** The expiry payoff, or null when there is nothing to draw (no positions or no spot). */
export function computePayoff(positions: readonly PayoffPosition[], spot: number): PayoffResult | null {
  if (positions.length === 0 || !spot) return null;
  const realized = getRealized(positions);
  const legs = getLegs(positions);
  const { low, high } = getStrikeRange(positions, spot);

  const curve = grid(Math.max(0, 0.6 * low), 1.4 * high, WIDE_POINTS).map((x) => ({ x, y: evaluate(legs, realized, x) }));
  let maxProfit = -Infinity;
  let maxLoss = Infinity;
  for (const { y } of curve) {
    if (y > maxProfit) maxProfit = y;
    if (y < maxLoss) maxLoss = y;
  }

  const near = grid(Math.max(0, 0.85 * spot), 1.15 * spot, NEAR_POINTS).map((x) => evaluate(legs, realized, x));
  const flatAtZero = near.every((y) => y === 0);
  return {
    curve,
    maxProfit,
    maxLoss,
    ...getDisplayBounds(near),
    breakEvens: flatAtZero ? [] : getBreakEvens(curve),
  };
}

/** Up to `count` break-evens, nearest to the spot first. */
export function getNearestBreakEvens(breakEvens: readonly number[], spot: number, count = 3): number[] {
  return [...breakEvens].sort((a, b) => Math.abs(a - spot) - Math.abs(b - spot)).slice(0, count);
}

export function formatBreakEvens(breakEvens: readonly number[], spot: number): string {
  const nearest = getNearestBreakEvens(breakEvens, spot);
  return nearest.length === 0 ? '—' : nearest.map((be) => be.toFixed(2)).join(', ');
}

/**
 * What decides a redraw: the number of positions and their summed net quantity. A new
 * average price alone (a partial fill's reprice, a broker correction) does not move it.
 */
export function getPositionsSignature(positions: readonly Pick<PayoffPosition, 'netQty'>[]): string {
  let net = 0;
  for (const p of positions) net += finite(p.netQty);
  return `${positions.length}:${net}`;
}

export interface PayoffAxes {
  xMin: number;
  xMax: number;
  yMin: number;
  yMax: number;
}

/** The drawn window: the whole grid or ±2 % around the spot, and the fitted or bounded height. */
export function getPayoffAxes(result: PayoffResult, spot: number, options: { autoFit: boolean; centred: boolean }): PayoffAxes {
  const first = result.curve[0]!.x;
  const last = result.curve[result.curve.length - 1]!.x;
  const xMin = options.centred ? Math.max(first, 0.98 * spot) : first;
  const xMax = options.centred ? Math.min(last, 1.02 * spot) : last;
  const bottom = options.autoFit ? result.maxLoss : result.lossBound;
  const top = options.autoFit ? result.maxProfit : result.profitBound;
  const pad = Math.max(0.08 * (top - bottom), 60);
  return { xMin, xMax, yMin: bottom - pad, yMax: top + pad };
}

/** The curve's points inside the horizontal window. */
export function getVisibleCurve(result: PayoffResult, axes: Pick<PayoffAxes, 'xMin' | 'xMax'>): PayoffPoint[] {
  return result.curve.filter((p) => p.x >= axes.xMin && p.x <= axes.xMax);
}
