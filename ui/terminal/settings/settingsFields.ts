// Field rules of the settings dialog: typing, leaving a field and the lot-size steppers.
// Validation of the whole working copy lives with the settings themselves.

/** Integer typed into a field; text that is not a number stores 0 so validation can flag it. */
export function readTypedInteger(text: string, fallback = 0): number {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) ? value : fallback;
}

/** The step of an index column: its working lot size when usable, else the saved one (at least 1). */
export function getLotStep(workingLot: number, savedLot: number): number {
  if (Number.isInteger(workingLot) && workingLot > 0) return workingLot;
  return Math.max(1, Number.isFinite(savedLot) ? savedLot : 1);
}

export const maxLotQuantity = 10_000;

function clampToSteps(value: number, step: number): number {
  return Math.min(maxLotQuantity, Math.max(step, value));
}

/** Leaving a freeze limit or default quantity field: nearest multiple of the step, within range. */
export function settleLotQuantity(value: number, step: number): number {
  const base = value > 0 && Number.isFinite(value) ? value : step;
  return clampToSteps(Math.round(base / step) * step, step);
}

/** The steppers move one step without rounding to a multiple. */
export function stepLotQuantity(value: number, step: number, direction: 1 | -1): number {
  const base = value > 0 && Number.isFinite(value) ? value : step;
  return clampToSteps(base + direction * step, step);
}

export function getLotsHint(quantity: number, step: number): string {
  const lots = Math.round(quantity / step);
  return `${Number.isFinite(lots) ? lots : 0} lots`;
}

export function readTypedMaxQuantity(text: string): number {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) && value !== 0 ? value : 10_000;
}

export function readTypedTriggerTicks(text: string): number {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) ? Math.min(20, Math.max(1, value)) : 1;
}

export function readTypedPercentage(text: string): number {
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : 5;
}

export function settlePercentage(value: number): number {
  const clamped = Math.min(10, Math.max(0.1, Number.isFinite(value) ? value : 5));
  return Math.round(clamped * 10) / 10;
}

/** Greek chips: a new greek goes to the end; the last selected one cannot be switched off. */
export function toggleGreek<G extends string>(selected: readonly G[], greek: G): G[] {
  if (!selected.includes(greek)) return [...selected, greek];
  if (selected.length === 1) return [...selected];
  return selected.filter((entry) => entry !== greek);
}
