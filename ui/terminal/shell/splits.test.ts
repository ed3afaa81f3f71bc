import { expect, it } from 'vitest';
import { getLowerHeightPercent, moveSplit } from './splits';

it.each([
  ['far left stops at 30', 'chainWidth', 33, -5000, 1000, 30],
  ['far right stops at 70', 'chainWidth', 33, 5000, 1000, 70],
  ['100 px of 1000 adds 10 percent', 'ordersWidth', 48, 100, 1000, 58],
  ['the upper area never goes below half', 'upperHeight', 55, -200, 800, 50],
  ['a zero measure does not move', 'straddleHeight', 50, 40, 0, 50],
] as const)('%s', (_name, split, current, moved, measured, expected) => {
  expect(moveSplit(split, current, moved, measured)).toBeCloseTo(expected);
});

it('gives the lower area what the upper area and the bars leave', () => {
  expect(getLowerHeightPercent(50)).toBe(40);
});
