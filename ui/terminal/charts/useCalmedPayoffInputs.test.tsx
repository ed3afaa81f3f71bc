// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { optionChainStore } from '../../state/optionChainStore';
import { ordersStore } from '../../state/ordersStore';
import { useCalmedPayoffInputs } from './useCalmedPayoffInputs';

function serverPosition(strike: number, type: 'CE' | 'PE', sellAvg: number, underlying = 'NIFTY') {
  return {
    ExchangeInstrumentId: strike + (type === 'CE' ? 1 : 2),
    TradingSymbol: `${underlying} 16DEC2026 ${type} ${strike}`,
    OpenBuyQuantity: 0,
    OpenSellQuantity: 65,
    ActualBuyAveragePrice: 0,
    ActualSellAveragePrice: sellAvg,
    Quantity: -65,
    ProductType: 'NRML',
  };
}

describe('payoff inputs', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    ordersStore.getState().mergeServerPositions([]);
    optionChainStore.getState().handleSpotUpdate({ index: 'nifty', spot: 23500 });
  });
  afterEach(() => vi.useRealTimers());

  it('follow the spot at most once a second and the positions only when their net quantities change', () => {
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useCalmedPayoffInputs('NIFTY');
    });
    act(() => ordersStore.getState().mergeServerPositions([serverPosition(23500, 'CE', 100), serverPosition(23500, 'PE', 90), serverPosition(80000, 'CE', 300, 'SENSEX')]));
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current.positions.map((p) => p.optionType)).toEqual(['CE', 'PE']);
    const drawn = result.current.positions;
    const rendersBefore = renders;

    // A second of ticks: twenty spot moves and a new average price on one leg.
    for (let k = 1; k <= 20; k += 1) {
      act(() => {
        optionChainStore.getState().handleSpotUpdate({ index: 'nifty', spot: 23500 + k });
        vi.advanceTimersByTime(50);
      });
    }
    act(() => ordersStore.getState().mergeServerPositions([serverPosition(23500, 'CE', 101), serverPosition(23500, 'PE', 90), serverPosition(80000, 'CE', 300, 'SENSEX')]));
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current.spot).toBe(23520);
    expect(result.current.positions).toBe(drawn);
    expect(renders - rendersBefore).toBeLessThanOrEqual(2);

    act(() => ordersStore.getState().mergeServerPositions([serverPosition(23500, 'CE', 101)]));
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current.positions).toHaveLength(1);
  });
});
