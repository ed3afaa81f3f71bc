import { describe, expect, it } from 'vitest';
import { decodeSeries } from './savedSeries';

describe('OI series saved in the older forms', () => {
  it.each([
    ['a flat list of changes', [1_797_392_700_000, 6_261_190, 5001, -130, 14249, 940], [
      { time: 1_797_392_700_000, oi: 6_261_190 },
      { time: 1_797_392_705_001, oi: 6_261_060 },
      { time: 1_797_392_719_250, oi: 6_262_000 },
    ]],
    ['point records', [{ time: 5, oi: 7 }, { time: 'x', oi: 1 }], [{ time: 5, oi: 7 }]],
    ['not a list', { time: 5 }, []],
    ['an odd count', [5, 7, 1], [{ time: 5, oi: 7 }]],
  ])('reads %s', (_name, saved, points) => {
    expect(decodeSeries(saved)).toEqual(points);
  });
});
