import { describe, expect, it } from 'vitest';
import {
  getLotStep,
  getLotsHint,
  readTypedInteger,
  readTypedMaxQuantity,
  readTypedPercentage,
  readTypedTriggerTicks,
  settleLotQuantity,
  settlePercentage,
  stepLotQuantity,
  toggleGreek,
} from './settingsFields';

describe('lot quantity fields', () => {
  it.each([
    [1800, 1820],
    [9999, 10000],
    [0, 65],
    [20, 65],
    [12000, 10000],
  ])('%s settles to %s with lot 65', (typed, settled) => {
    expect(settleLotQuantity(typed, 65)).toBe(settled);
  });

  it('steps by one lot without rounding and stays in range', () => {
    expect(stepLotQuantity(1755, 65, 1)).toBe(1820);
    expect(stepLotQuantity(65, 65, -1)).toBe(65);
    expect(stepLotQuantity(100, 65, 1)).toBe(165);
    expect(stepLotQuantity(0, 65, 1)).toBe(130);
    expect(stepLotQuantity(9990, 65, 1)).toBe(10000);
  });

  it('takes the step from the working lot, else the saved one', () => {
    expect(getLotStep(50, 65)).toBe(50);
    expect(getLotStep(0, 65)).toBe(65);
    expect(getLotStep(2.5, 0)).toBe(1);
  });

  it('hints the number of lots', () => {
    expect(getLotsHint(130, 65)).toBe('2 lots');
    expect(getLotsHint(100, 65)).toBe('2 lots');
    expect(getLotsHint(Number.NaN, 65)).toBe('0 lots');
  });
});

it.each([
  ['typing an integer', readTypedInteger('75'), 75],
  ['typing text into a lot size', readTypedInteger('x'), 0],
  ['typing text into the max quantity', readTypedMaxQuantity(''), 10000],
  ['typing 0 into the max quantity', readTypedMaxQuantity('0'), 10000],
  ['typing 50 trigger ticks', readTypedTriggerTicks('50'), 20],
  ['typing text as trigger ticks', readTypedTriggerTicks('a'), 1],
  ['typing text as a percentage', readTypedPercentage('a'), 5],
  ['leaving a percentage of 0.04', settlePercentage(0.04), 0.1],
  ['leaving a percentage of 2.46', settlePercentage(2.46), 2.5],
  ['leaving a percentage of 25', settlePercentage(25), 10],
])('%s gives %s', (_name, actual, expected) => {
  expect(actual).toBe(expected);
});

it('keeps at least one greek and appends new ones at the end', () => {
  expect(toggleGreek(['iv'], 'iv')).toEqual(['iv']);
  expect(toggleGreek(['iv', 'delta'], 'iv')).toEqual(['delta']);
  expect(toggleGreek(['theta', 'iv'], 'gamma')).toEqual(['theta', 'iv', 'gamma']);
});
