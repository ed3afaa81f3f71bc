// Rules of the top bar's quantity stepper. Quantities are units; the lot is the selected
// index's lot size. An empty quantity ('') is allowed while the user clears the field.

export type QuantityValue = number | '';

/** Rounds to the nearest lot multiple when auto-adjust is on and the lot is usable. */
export function adjustQuantity(quantity: number, lot: number, autoAdjust: boolean): number {
  if (!autoAdjust || !(lot > 0)) return quantity;
  return Math.round(quantity / lot) * lot;
}

function currentUnits(quantity: QuantityValue): number {
  return typeof quantity === 'number' && Number.isFinite(quantity) ? quantity : 0;
}

export function stepDown(quantity: QuantityValue, lot: number, autoAdjust: boolean): number {
  return adjustQuantity(Math.max(lot, currentUnits(quantity) - lot), lot, autoAdjust);
}

export function stepUp(quantity: QuantityValue, lot: number, autoAdjust: boolean): number {
  return adjustQuantity(currentUnits(quantity) + lot, lot, autoAdjust);
}

/**
 * Keystrokes: an empty field or a lone "-" empties the quantity; a whole number of at least 0
 * sets it; anything else is ignored (null).
 */
export function readTypedQuantity(text: string): QuantityValue | null {
  const trimmed = text.trim();
  if (trimmed === '' || trimmed === '-') return '';
  if (!/^\d+$/.test(trimmed)) return null;
  return Number.parseInt(trimmed, 10);
}

/** Leaving the field always leaves a usable quantity of at least one lot. */
export function settleQuantity(quantity: QuantityValue, lot: number, autoAdjust: boolean): number {
  const units = typeof quantity === 'number' && Number.isFinite(quantity) && quantity > 0 ? quantity : lot;
  const adjusted = adjustQuantity(units, lot, autoAdjust);
  return adjusted < lot ? lot : adjusted;
}
