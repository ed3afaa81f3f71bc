// Rules of the market data set-up dialog: rows of subscriptions, expiry ordering, strike
// clamping and the instrument count. The dialog component only wires these to its fields.

export interface StrikeRange {
  min: number;
  max: number;
}

export interface SetupRow {
  id: number;
  underlying: string;
  expiry: string;
  /** Text while typed; a number once settled or loaded. */
  strikeMin: number | string;
  strikeMax: number | string;
  expiries: string[];
  range: StrikeRange;
}

export function createEmptyRow(id: number): SetupRow {
  return { id, underlying: '', expiry: '', strikeMin: 0, strikeMax: 0, expiries: [], range: { min: 0, max: 0 } };
}

/** Master-data expiries are "day:month:year"; they are listed by date, not by text. */
function expiryDateValue(expiry: string): number {
  const [day, month, year] = expiry.split(':').map((part) => Number.parseInt(part, 10));
  if (![day, month, year].every(Number.isFinite)) return Number.POSITIVE_INFINITY;
  return year * 10_000 + month * 100 + day;
}

export function sortExpiriesByDate(expiries: readonly string[]): string[] {
  return [...expiries].sort((a, b) => expiryDateValue(a) - expiryDateValue(b));
}

/** An expiry already chosen for the same underlying in another row cannot be chosen twice. */
export function isExpiryInUse(rows: readonly SetupRow[], rowId: number, underlying: string, expiry: string): boolean {
  return rows.some((row) => row.id !== rowId && row.underlying === underlying && row.expiry === expiry);
}

function readStrike(value: number | string): number {
  return typeof value === 'number' ? value : Number.parseFloat(value);
}

function isSet(value: number | string): boolean {
  const number = readStrike(value);
  return Number.isFinite(number) && number !== 0;
}

/**
 * Leaving a strike field: the typed value is clamped into the row's range, and the pair is kept
 * ordered (a minimum above the maximum is lowered to it, a maximum below the minimum raised).
 * Rows without a range keep what was typed.
 */
export function settleStrike(row: SetupRow, field: 'strikeMin' | 'strikeMax'): SetupRow {
  const { min, max } = row.range;
  if (!min) return row;
  const typed = readStrike(row[field]);
  let value = Number.isFinite(typed) ? typed : min;
  value = Math.min(max, Math.max(min, value));
  if (field === 'strikeMin' && isSet(row.strikeMax)) value = Math.min(value, readStrike(row.strikeMax));
  if (field === 'strikeMax' && isSet(row.strikeMin)) value = Math.max(value, readStrike(row.strikeMin));
  return { ...row, [field]: value };
}

export function getStrikeStep(underlying: string): number {
  return underlying === 'NIFTY' ? 50 : 100;
}

export interface InstrumentCount {
  perUnderlying: Array<{ underlying: string; count: number }>;
  total: number;
}

/** Calls and puts of every strike step between the two strikes, per complete row. */
export function countInstruments(rows: readonly SetupRow[]): InstrumentCount {
  const perUnderlying = new Map<string, number>();
  let total = 0;
  for (const row of rows) {
    if (!row.underlying || !row.expiry || !isSet(row.strikeMin) || !isSet(row.strikeMax)) continue;
    const span = readStrike(row.strikeMax) - readStrike(row.strikeMin);
    const count = (Math.floor(span / getStrikeStep(row.underlying)) + 1) * 2;
    if (count <= 0) continue;
    perUnderlying.set(row.underlying, (perUnderlying.get(row.underlying) ?? 0) + count);
    total += count;
  }
  return { perUnderlying: [...perUnderlying].map(([underlying, count]) => ({ underlying, count })), total };
}

export interface SubscriptionRequest {
  underlying: string;
  expiry: string;
  strike_min: number;
  strike_max: number;
}

export function getConfiguredRows(rows: readonly SetupRow[]): SetupRow[] {
  return rows.filter((row) => row.underlying && row.expiry);
}

export function buildSubscriptions(rows: readonly SetupRow[]): SubscriptionRequest[] {
  return getConfiguredRows(rows).map((row) => ({
    underlying: row.underlying,
    expiry: row.expiry,
    strike_min: Number(readStrike(row.strikeMin)) || 0,
    strike_max: Number(readStrike(row.strikeMax)) || 0,
  }));
}

export interface SavedSubscriptionAnswer {
  success?: unknown;
  saved?: unknown;
  subscriptions?: unknown;
  underlying?: unknown;
  expiry?: unknown;
  strike_min?: unknown;
  strike_max?: unknown;
}

function numberOr0(value: unknown): number {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

/** The service answers either with a list or with one saved entry at the top level. */
export function getSavedEntries(answer: SavedSubscriptionAnswer): SubscriptionRequest[] {
  if (Array.isArray(answer.subscriptions)) return answer.subscriptions as SubscriptionRequest[];
  if (answer.saved) {
    return [
      {
        underlying: String(answer.underlying ?? ''),
        expiry: String(answer.expiry ?? ''),
        strike_min: numberOr0(answer.strike_min),
        strike_max: numberOr0(answer.strike_max),
      },
    ];
  }
  return [];
}

export function hasSavedSubscription(answer: SavedSubscriptionAnswer): boolean {
  return Boolean(answer.success && (answer.subscriptions || answer.saved));
}
