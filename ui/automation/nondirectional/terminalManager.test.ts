// @vitest-environment jsdom
import { afterEach, expect, it, vi } from 'vitest';
import { createOptionChainStore } from '../../state/optionChainStore';
import { createOrdersStore } from '../../state/ordersStore';
import { createMemoryBackend, setStorageBackend } from '../../state/persistentStorage';
import { createSelectionStore } from '../../state/selectionStore';
import { getDefaultSettings } from '../../state/tradingSettings';
import { createTerminalManager } from './terminalManager';

afterEach(() => setStorageBackend(null));

it('evaluates rules from the price stream itself, with no panel drawn', async () => {
  setStorageBackend(createMemoryBackend());
  const orders = createOrdersStore({ autoPersist: false });
  const chain = createOptionChainStore();
  const selection = createSelectionStore();
  const rows = [23450, 23500, 23550].map((strike) => ({ strike, ce_id: strike, pe_id: strike + 100000, ce_price: 100, pe_price: 100 }));
  chain.getState().handleFullUpdate({ nifty_option_chains: { '2026-12-22': rows }, sensex_option_chains: {} });
  selection.getState().setSelectedExpiry('NIFTY', '2026-12-22');
  const placeBatchOrders = vi.fn(async () => ({ success: true, total_orders: 1, successful_orders: 1 }));
  const { manager, connect } = createTerminalManager({
    orders,
    chain,
    selection,
    getSettings: getDefaultSettings,
    placeOrder: vi.fn(),
    placeBatchOrders,
  });
  const disconnect = connect();
  orders.getState().mergeServerPositions(
    [23500, 123500].map((id) => ({
      ExchangeInstrumentId: id,
      TradingSymbol: `NIFTY 22DEC2026 ${id === 23500 ? 'CE' : 'PE'} 23500`,
      Quantity: -65,
      OpenSellQuantity: 65,
      ActualSellAveragePrice: 100,
      ProductType: 'NRML',
    })),
  );
  expect(manager.store.getState().strategies.map((s) => s.id)).toEqual(['NIFTY_23500_STRADDLE']);
  manager.saveRule('NIFTY_23500_STRADDLE', { type: 'ltp_check', legType: 'CE', ltpThreshold: 150 });
  manager.startRule('NIFTY_23500_STRADDLE', { type: 'ltp_check', legType: 'CE' });
  chain.getState().applyDelta({ index: 'nifty', expiry: '2026-12-22', strike: 23500, option_type: 'CE', price: 151, instrument_id: 23500 });
  expect(placeBatchOrders).toHaveBeenCalledWith([
    { instrument_id: 23500, order_side: 'BUY', quantity: 65, exchange_segment: 'NSEFO', product_type: 'NRML', time_in_force: 'DAY' },
  ]);
  disconnect();
});
