import { describe, expect, it } from 'vitest';
import { detectStrategies, getUngroupedPositions } from './detection';
import { idOf, position } from './testHarness';
import type { ManualStrategy } from './types';

const summary = (strategies: ReturnType<typeof detectStrategies>) =>
  strategies.map((s) => ({
    id: s.id,
    type: s.type,
    strike: s.strike,
    ce: s.ce?.instrumentId ?? null,
    pe: s.pe?.instrumentId ?? null,
    ceHedges: s.ceHedges.map((h) => h.instrumentId),
    peHedges: s.peHedges.map((h) => h.instrumentId),
  }));

describe('strategy detection', () => {
  it.each([
    {
      name: 'a short CE and PE at one strike make a straddle',
      positions: [position(23500, 'CE', -65), position(23500, 'PE', -65)],
      expected: [{ id: 'NIFTY_23500_STRADDLE', type: 'Straddle', strike: 23500, ce: 23500, pe: idOf(23500, 'PE'), ceHedges: [], peHedges: [] }],
    },
    {
      name: 'different strikes make a strangle around their average',
      positions: [position(23600, 'CE', -65), position(23400, 'PE', -65)],
      expected: [{ id: 'NIFTY_23600_23400_STRANGLE', type: 'Strangle', strike: 23500, ce: 23600, pe: idOf(23400, 'PE'), ceHedges: [], peHedges: [] }],
    },
    {
      name: 'two short CEs and one PE: the second CE stands alone',
      positions: [position(23500, 'CE', -65), position(23600, 'CE', -65), position(23500, 'PE', -65)],
      expected: [
        { id: 'NIFTY_23500_STRADDLE', type: 'Straddle', strike: 23500, ce: 23500, pe: idOf(23500, 'PE'), ceHedges: [], peHedges: [] },
        { id: 'SINGLE_23600', type: 'Single Leg', strike: 23600, ce: 23600, pe: null, ceHedges: [], peHedges: [] },
      ],
    },
    {
      name: 'a long CE with no short CE of its index is not shown; a long SENSEX PE hedges the first SENSEX short PE',
      positions: [
        position(23800, 'CE', 65),
        position(23500, 'PE', -65),
        position(81000, 'CE', -20, { underlying: 'SENSEX' }),
        position(80500, 'PE', -20, { underlying: 'SENSEX' }),
        position(80000, 'PE', 20, { underlying: 'SENSEX' }),
      ],
      expected: [
        { id: `SINGLE_${idOf(23500, 'PE')}`, type: 'Single Leg', strike: 23500, ce: null, pe: idOf(23500, 'PE'), ceHedges: [], peHedges: [] },
        {
          id: 'SENSEX_81000_80500_STRANGLE',
          type: 'Strangle',
          strike: 80750,
          ce: idOf(81000, 'CE', 'SENSEX'),
          pe: idOf(80500, 'PE', 'SENSEX'),
          ceHedges: [],
          peHedges: [idOf(80000, 'PE', 'SENSEX')],
        },
      ],
    },
    {
      name: 'closed positions and futures are left out',
      positions: [position(23500, 'CE', 0), { ...position(23500, 'PE', -65), optionType: '' as const }],
      expected: [],
    },
  ])('$name', ({ positions, expected }) => {
    expect(summary(detectStrategies(positions, []))).toEqual(expected);
  });

  it('a manual strategy takes its positions out of automatic detection and keeps its hedges', () => {
    const positions = [position(23500, 'CE', -65), position(23500, 'PE', -65), position(23700, 'CE', 65), position(23450, 'PE', -65)];
    const manual: ManualStrategy[] = [{ id: 'manual_1', name: 'Fly', legIds: [23500, String(idOf(23450, 'PE')), 23700, 99999], isManual: true }];
    expect(summary(detectStrategies(positions, manual))).toEqual([
      // Strikes 23500 and 23450 average 23475; the manual strategy's type is its name.
      { id: 'manual_1', type: 'Fly', strike: 23475, ce: 23500, pe: idOf(23450, 'PE'), ceHedges: [23700], peHedges: [] },
      { id: `SINGLE_${idOf(23500, 'PE')}`, type: 'Single Leg', strike: 23500, ce: null, pe: idOf(23500, 'PE'), ceHedges: [], peHedges: [] },
    ]);
    expect(getUngroupedPositions(positions, manual).map((p) => p.instrumentId)).toEqual([idOf(23500, 'PE')]);
    // Without open legs the grouping is not listed (it stays stored).
    expect(detectStrategies([position(23500, 'PE', -65)], manual).map((s) => s.id)).toEqual([`SINGLE_${idOf(23500, 'PE')}`]);
  });
});
