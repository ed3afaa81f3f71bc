import { describe, expect, it } from 'vitest';
import {
  formatAmount,
  formatExpiryKey,
  formatGreek,
  formatIndian,
  formatOiChange,
  formatOiLabel,
  formatPrice,
} from './format';

describe('cell formats', () => {
  it('groups plain figures the Indian way', () => {
    expect(formatIndian(1234567)).toBe('12,34,567');
    expect(formatIndian(99999.456)).toBe('99,999.46');
  });

  it.each([
    [102.5, '102.50'],
    [0, '--'],
    [-3, '--'],
    [undefined, '--'],
    [Number.NaN, '--'],
  ])('price %s reads %s', (value, text) => {
    expect(formatPrice(value)).toBe(text);
  });

  it.each([
    [12_345_678, '1.23Cr'],
    [250_000, '2.50L'],
    [4_560, '4.6K'],
    [999, '999'],
    [0, '--'],
    [undefined, '--'],
  ])('OI %s reads %s', (value, text) => {
    expect(formatOiLabel(value)).toBe(text);
  });

  it.each([
    [-15_000, '-15.0K'],
    [250_000, '+2.50L'],
    [-12_345_678, '-1.23Cr'],
    [1_500, '+1.5K'],
    [-999, '-999'],
    [0, ''],
  ])('OI change %s reads %s', (value, text) => {
    expect(formatOiChange(value)).toBe(text);
  });

  it.each([
    [12_345_678.9, '1.23 Cr'],
    [250_000, '2.50 L'],
    [99_999.456, '99,999.46'],
    [-250_000, '-2.50 L'],
    [0, '0'],
    [undefined, '--'],
  ])('balance amount %s reads %s', (value, text) => {
    expect(formatAmount(value)).toBe(text);
  });

  it.each([
    ['iv', 0.1534, '15.3%'],
    ['gamma', 0.001234, '0.0012'],
    ['theta', -12.345, '-12.35'],
    ['delta', 0.51234, '0.512'],
    ['vega', 7.1, '7.100'],
    ['rho', Number.POSITIVE_INFINITY, '--'],
    ['delta', undefined, '--'],
  ] as const)('greek %s %s reads %s', (greek, value, text) => {
    expect(formatGreek(greek, value)).toBe(text);
  });

  it('writes expiry keys with slashes', () => {
    expect(formatExpiryKey('16:12:2026')).toBe('16/12/2026');
    expect(formatExpiryKey('2026-12-16')).toBe('2026-12-16');
  });
});
