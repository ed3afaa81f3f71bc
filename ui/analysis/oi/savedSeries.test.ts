import { describe, expect, it } from 'vitest';
import { decodeSeries, encodeSeries } from './savedSeries';

describe('saved OI series', () => {
  it('reads back exactly the points it wrote, rises and falls alike', () => {
    const points = [
      { time: 1_797_392_700_000, oi: 6_261_190 },
      { time: 1_797_392_705_001, oi: 6_261_060 },
      { time: 1_797_392_719_250, oi: 6_262_000 },
    ];
    const saved = encodeSeries(points);
    expect(saved.slice(2)).toEqual([5001, -130, 14249, 940]);
    expect(decodeSeries(JSON.parse(JSON.stringify(saved)))).toEqual(points);
  });

  it.each([
    ['point records', [{ time: 5, oi: 7 }, { time: 'x', oi: 1 }], [{ time: 5, oi: 7 }]],
    ['not a list', { time: 5 }, []],
    ['an odd count', [5, 7, 1], [{ time: 5, oi: 7 }]],
  ])('takes %s as well as it can', (_name, saved, points) => {
    expect(decodeSeries(saved)).toEqual(points);
  });
});
