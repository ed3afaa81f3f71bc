import { describe, expect, it } from 'vitest';
import {
  getErrorSummary,
  getFieldError,
  getLotsHint,
  getQuantityStep,
  readMaxQuantityText,
  readProtectionText,
  readQuantityText,
  readTriggerTicksText,
  roundProtectionOnBlur,
  roundQuantityOnBlur,
  stepQuantity,
  toggleGreek,
  validateSettings,
} from './settingsValidation';
import { getDefaultSettings, type TradingSettings } from './tradingSettings';

function withChanges(change: (copy: TradingSettings) => void): TradingSettings {
  const copy = getDefaultSettings();
  change(copy);
  return copy;
}

describe('validation', () => {
  it('accepts the defaults', () => {
    expect(validateSettings(getDefaultSettings())).toEqual([]);
  });

  it.each([
    { name: 'lot size changed under the freeze limit', change: (c: TradingSettings) => void (c.lotSizes.NIFTY = 50), errors: [['freezeLimits.NIFTY', 'Must be multiple of lot size (50)'], ['defaultQuantity.NIFTY', 'Must be multiple of lot size (50)']] },
    { name: 'freeze limit off the lot and too high', change: (c: TradingSettings) => void (c.freezeLimits.SENSEX = 10010), errors: [['freezeLimits.SENSEX', 'Must be multiple of lot size (20)'], ['freezeLimits.SENSEX', 'Must be 1-10000']] },
    { name: 'lot size 0 skips the multiple rule', change: (c: TradingSettings) => void (c.lotSizes.SENSEX = 0), errors: [['lotSizes.SENSEX', 'Must be 1-1000']] },
    { name: 'max quantity', change: (c: TradingSettings) => void (c.maxQuantityPerOrder = 50001), errors: [['maxQuantityPerOrder', 'Must be 100-50000']] },
    { name: 'trigger ticks', change: (c: TradingSettings) => void (c.triggerTicks = 0), errors: [['triggerTicks', 'Must be 1-20']] },
    { name: 'protection only while enabled', change: (c: TradingSettings) => void (c.marketProtection = { enabled: false, percentage: 50 }), errors: [] },
    { name: 'protection NaN', change: (c: TradingSettings) => void (c.marketProtection = { enabled: true, percentage: Number.NaN }), errors: [['marketProtection.percentage', 'Must be 0.1-10%']] },
  ])('$name', ({ change, errors }) => {
    const found = validateSettings(withChanges(change));
    expect(found.map((error) => [error.field, error.message])).toEqual(errors);
  });

  it('shows the first error of a field and counts all of them', () => {
    const errors = validateSettings(withChanges((c) => void (c.freezeLimits.SENSEX = 10010)));
    expect(getFieldError(errors, 'freezeLimits.SENSEX')).toBe('Must be multiple of lot size (20)');
    expect(getFieldError(errors, 'freezeLimits.NIFTY')).toBeNull();
    expect(getErrorSummary(errors)).toBe('Please fix 2 error(s) before saving');
    expect(getErrorSummary([])).toBeNull();
  });
});

describe('quantity fields', () => {
  it.each([
    { typed: '1800', step: 65, left: 1820 },
    { typed: '9999', step: 65, left: 10000 },
    { typed: '', step: 65, left: 65 },
    { typed: '10', step: 65, left: 65 },
  ])('typing $typed with step $step and leaving gives $left', ({ typed, step, left }) => {
    expect(roundQuantityOnBlur(readQuantityText(typed), step)).toBe(left);
  });

  it('9999 rounded up to 10000 is then not a lot multiple', () => {
    const errors = validateSettings(withChanges((c) => void (c.freezeLimits.NIFTY = roundQuantityOnBlur(9999, 65))));
    expect(getFieldError(errors, 'freezeLimits.NIFTY')).toBe('Must be multiple of lot size (65)');
  });

  it.each([
    { value: 1755, direction: 1 as const, result: 1820 },
    { value: 65, direction: -1 as const, result: 65 },
    { value: 0, direction: 1 as const, result: 130 },
    { value: 9990, direction: 1 as const, result: 10000 },
  ])('stepper $direction on $value gives $result', ({ value, direction, result }) => {
    expect(stepQuantity(value, 65, direction)).toBe(result);
  });

  it('derives the step and the lots hint', () => {
    expect(getQuantityStep(50, 65)).toBe(50);
    expect(getQuantityStep(0, 65)).toBe(65);
    expect(getQuantityStep(0, 0)).toBe(1);
    expect(getLotsHint(130, 65)).toBe('2 lots');
    expect(getLotsHint(Number.NaN, 65)).toBe('0 lots');
  });
});

describe('other fields', () => {
  it('reads typed text', () => {
    expect(readMaxQuantityText('abc')).toBe(10000);
    expect(readMaxQuantityText('0')).toBe(10000);
    expect(readMaxQuantityText('2500')).toBe(2500);
    expect(readTriggerTicksText('99')).toBe(20);
    expect(readTriggerTicksText('x')).toBe(1);
    expect(readProtectionText('x')).toBe(5);
    expect(roundProtectionOnBlur(2.345)).toBe(2.3);
    expect(roundProtectionOnBlur(0)).toBe(0.1);
    expect(roundProtectionOnBlur(12)).toBe(10);
  });

  it('keeps the last greek selected and appends new ones', () => {
    expect(toggleGreek(['iv'], 'iv')).toEqual(['iv']);
    expect(toggleGreek(['iv', 'delta'], 'iv')).toEqual(['delta']);
    expect(toggleGreek(['delta'], 'rho')).toEqual(['delta', 'rho']);
  });
});
