// How the terminal reads numbers out of wire records, stored records and form text.
// Services send ids and quantities sometimes as numbers, sometimes as text; both rules
// mirror the lenient browser parsers so "65.9" and 65.9 read alike.

/** Base-10 integer from the leading digits; 0 when there are none (65.9 -> 65, missing -> 0). */
export function readInteger(value: unknown): number {
  const parsed = Number.parseInt(String(value), 10);
  return Number.isNaN(parsed) ? 0 : parsed;
}

/** Floating-point reading; 0 when the value is not a number. */
export function readDecimal(value: unknown): number {
  const parsed = Number.parseFloat(String(value));
  return Number.isNaN(parsed) ? 0 : parsed;
}

/** Integer reading that keeps "no number" apart from 0, for rules that treat them differently. */
export function readIntegerOrNull(value: unknown): number | null {
  const parsed = Number.parseInt(String(value), 10);
  return Number.isNaN(parsed) ? null : parsed;
}

export function readDecimalOrNull(value: unknown): number | null {
  const parsed = Number.parseFloat(String(value));
  return Number.isNaN(parsed) ? null : parsed;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}
