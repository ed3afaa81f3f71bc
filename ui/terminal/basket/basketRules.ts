// Rules of the basket dialog: its lot, its quantity stepper and the items it builds. Plain
// functions; the dialog only wires them to its controls.

export type OptionType = 'CE' | 'PE';
export type Side = 'BUY' | 'SELL';

export interface BasketItem {
  id: number;
  strike: number;
  optionType: OptionType;
  side: Side;
  quantity: number;
  instrumentId: number;
  tradingSymbol: string;
  index: string;
}

export interface BasketChainRow {
  strike: number | string;
  ce_id?: number;
  pe_id?: number;
}

/** A per-index table of the settings (lot sizes, default quantities); entries may be unusable. */
export type PerIndex = Readonly<Partial<Record<'NIFTY' | 'SENSEX', unknown>>> | undefined;

function entryOf(table: PerIndex, index: string): unknown {
  return (table as Readonly<Record<string, unknown>> | undefined)?.[index];
}

function positiveInteger(value: unknown): number | null {
  const read = Math.trunc(Number(value));
  return Number.isFinite(read) && read > 0 ? read : null;
}

/** The selected index's lot, else NIFTY's, else 15. */
export function getBasketLot(lotSizes: PerIndex, index: string): number {
  return positiveInteger(entryOf(lotSizes, index)) ?? positiveInteger(lotSizes?.NIFTY) ?? 15;
}

export interface StepRule {
  step: number;
  min: number;
}

/** With auto-adjust the stepper moves in lots and never goes below one; without, in units. */
export function getStepRule(lot: number, autoAdjust: boolean): StepRule {
  return autoAdjust ? { step: lot, min: lot } : { step: 1, min: 1 };
}

/** The quantity the dialog opens with: the index's default, rounded to lots when adjusting. */
export function getOpeningQuantity(defaultQuantity: PerIndex, index: string, lot: number, autoAdjust: boolean): number {
  const base = positiveInteger(entryOf(defaultQuantity, index)) ?? positiveInteger(defaultQuantity?.NIFTY) ?? lot;
  return autoAdjust ? Math.max(lot, Math.round(base / lot) * lot) : Math.max(1, base);
}

function readFieldValue(text: string, current: number): number {
  const value = Number(text);
  return text.trim() !== '' && Number.isFinite(value) ? value : current;
}

/** "−": the next lower multiple of the step, not below the minimum. */
export function stepDown(text: string, current: number, rule: StepRule): number {
  const value = readFieldValue(text, current);
  return Math.max(rule.min, Math.floor((value - 1) / rule.step) * rule.step);
}

/** "+": the next higher multiple of the step. */
export function stepUp(text: string, current: number, rule: StepRule): number {
  const value = readFieldValue(text, current);
  return Math.ceil((value + 1) / rule.step) * rule.step;
}

/** Leaving the field or Enter: a positive whole number snaps to the step; anything else is undone. */
export function commitTypedQuantity(text: string, current: number, rule: StepRule): number {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed) || Number(trimmed) < 1) return current;
  return Math.max(rule.min, Math.round(Number(trimmed) / rule.step) * rule.step);
}

/** Distinct strikes of the chain, lowest first. */
export function getBasketStrikes(rows: readonly BasketChainRow[]): number[] {
  return [...new Set(rows.map((r) => Number(r.strike)).filter((s) => Number.isFinite(s)))].sort((a, b) => a - b);
}

export interface NewItemRequest {
  rows: readonly BasketChainRow[];
  strike: number;
  optionType: OptionType;
  side: Side;
  quantity: number;
  index: string;
  lot: number;
  autoAdjust: boolean;
}

export type NewBasketItem = Omit<BasketItem, 'id'>;

export type NewItemOutcome = { kind: 'item'; item: NewBasketItem } | { kind: 'not-found' } | { kind: 'invalid-id'; instrumentId: unknown };

export function buildBasketItem(request: NewItemRequest): NewItemOutcome {
  const row = request.rows.find((r) => Number(r.strike) === request.strike);
  if (!row) return { kind: 'not-found' };
  const instrumentId = request.optionType === 'CE' ? row.ce_id : row.pe_id;
  if (typeof instrumentId !== 'number' || !Number.isFinite(instrumentId) || instrumentId <= 0) return { kind: 'invalid-id', instrumentId };
  const quantity = request.autoAdjust
    ? Math.max(request.lot, Math.round(request.quantity / request.lot) * request.lot)
    : Math.max(1, request.quantity);
  return {
    kind: 'item',
    item: {
      strike: request.strike,
      optionType: request.optionType,
      side: request.side,
      quantity,
      instrumentId,
      tradingSymbol: `${request.index} ${request.strike} ${request.optionType}`,
      index: request.index,
    },
  };
}

export function getBasketTotals(items: readonly BasketItem[]): { orders: number; quantity: number } {
  return { orders: items.length, quantity: items.reduce((sum, item) => sum + item.quantity, 0) };
}
