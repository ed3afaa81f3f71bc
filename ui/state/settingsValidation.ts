// The settings dialog's rules as plain functions: what a typed value becomes, how the
// lot-size steppers move, and which errors keep "Save Changes" disabled.
import { clamp, readDecimalOrNull, readIntegerOrNull } from '../services/fieldReading';
import { getEffectiveLimit } from '../services/orderRouting';
import { GREEKS, INDEX_NAMES, type GreekId, type IndexName, type TradingSettings } from './tradingSettings';

export type SettingsField =
  | `freezeLimits.${IndexName}`
  | `defaultQuantity.${IndexName}`
  | `lotSizes.${IndexName}`
  | 'maxQuantityPerOrder'
  | 'triggerTicks'
  | 'marketProtection.percentage';

export interface SettingsError {
  field: SettingsField;
  message: string;
}

const QUANTITY_CAP = 10000;

const isMultiple = (value: number, lot: number) => lot !== 0 && value % lot !== 0;

/** Every error of the working copy, in rule order; one field can carry two. */
export function validateSettings(copy: TradingSettings): SettingsError[] {
  const errors: SettingsError[] = [];
  for (const index of INDEX_NAMES) {
    const lot = copy.lotSizes[index];
    if (isMultiple(copy.freezeLimits[index], lot)) errors.push({ field: `freezeLimits.${index}`, message: `Must be multiple of lot size (${lot})` });
  }
  for (const index of INDEX_NAMES) {
    const lot = copy.lotSizes[index];
    if (isMultiple(copy.defaultQuantity[index], lot)) errors.push({ field: `defaultQuantity.${index}`, message: `Must be multiple of lot size (${lot})` });
  }
  for (const index of INDEX_NAMES) {
    const freeze = copy.freezeLimits[index];
    if (!(freeze >= 1 && freeze <= QUANTITY_CAP)) errors.push({ field: `freezeLimits.${index}`, message: 'Must be 1-10000' });
  }
  for (const index of INDEX_NAMES) {
    const lot = copy.lotSizes[index];
    if (!(lot >= 1 && lot <= 1000)) errors.push({ field: `lotSizes.${index}`, message: 'Must be 1-1000' });
  }
  if (!(copy.maxQuantityPerOrder >= 100 && copy.maxQuantityPerOrder <= 50000)) errors.push({ field: 'maxQuantityPerOrder', message: 'Must be 100-50000' });
  if (!(copy.triggerTicks >= 1 && copy.triggerTicks <= 20)) errors.push({ field: 'triggerTicks', message: 'Must be 1-20' });
  const pct = copy.marketProtection.percentage;
  if (copy.marketProtection.enabled && !(typeof pct === 'number' && pct >= 0.1 && pct <= 10)) {
    errors.push({ field: 'marketProtection.percentage', message: 'Must be 0.1-10%' });
  }
  return errors;
}

/** The message a field shows: the first error that belongs to it. */
export function getFieldError(errors: readonly SettingsError[], field: SettingsField): string | null {
  return errors.find((error) => error.field === field)?.message ?? null;
}

export function getErrorSummary(errors: readonly SettingsError[]): string | null {
  return errors.length > 0 ? `Please fix ${errors.length} error(s) before saving` : null;
}

/** The step of an index column: the working lot size when usable, else the saved one. */
export function getQuantityStep(workingLot: number, savedLot: number): number {
  return Number.isInteger(workingLot) && workingLot > 0 ? workingLot : Math.max(1, savedLot);
}

/** Typing into lot size, freeze limit or default quantity. */
export function readQuantityText(text: string): number {
  return readIntegerOrNull(text) ?? 0;
}

/** Leaving a freeze limit or default quantity field: nearest multiple of the step, within one step..10000. */
export function roundQuantityOnBlur(value: number, step: number): number {
  const base = value ? value : step;
  return Math.min(QUANTITY_CAP, Math.max(step, Math.round(base / step) * step));
}

/** The stepper buttons add or take one step without snapping to a multiple. */
export function stepQuantity(value: number, step: number, direction: 1 | -1): number {
  const base = value ? value : step;
  return clamp(base + direction * step, step, QUANTITY_CAP);
}

export function getLotsHint(quantity: number, step: number): string {
  const lots = Math.round(quantity / step);
  return `${Number.isFinite(lots) ? lots : 0} lots`;
}

export function readMaxQuantityText(text: string): number {
  const value = readIntegerOrNull(text);
  return value ? value : 10000;
}

/**
 * A maximum that is no lot multiple is allowed, but orders cannot carry it: the router cuts
 * legs at the largest whole number of lots below it. The dialog says what each index gets.
 */
export function getMaxQuantityNotes(copy: TradingSettings): string[] {
  const max = copy.maxQuantityPerOrder;
  const notes: string[] = [];
  for (const index of INDEX_NAMES) {
    const lot = copy.lotSizes[index];
    if (!(Number.isInteger(lot) && lot > 1) || !(max > 0) || max % lot === 0) continue;
    const leg = getEffectiveLimit(index, { freezeLimits: { ...copy.freezeLimits }, lotSizes: { ...copy.lotSizes }, maxQuantityPerOrder: max });
    notes.push(`Not a multiple of the ${index} lot (${lot}): ${index} orders go out in legs of up to ${leg}`);
  }
  return notes;
}

export function readTriggerTicksText(text: string): number {
  const value = readIntegerOrNull(text);
  return value === null ? 1 : clamp(value, 1, 20);
}

export function readProtectionText(text: string): number {
  return readDecimalOrNull(text) ?? 5;
}

export function roundProtectionOnBlur(value: number): number {
  return Math.round(clamp(value, 0.1, 10) * 10) / 10;
}

/** A greek chip: unselected ones are appended; the last selected one cannot be removed. */
export function toggleGreek(selected: readonly GreekId[], greek: GreekId): GreekId[] {
  if (!selected.includes(greek)) return GREEKS.some((known) => known.id === greek) ? [...selected, greek] : [...selected];
  if (selected.length === 1) return [...selected];
  return selected.filter((id) => id !== greek);
}
