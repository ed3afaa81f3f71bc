// The window's automations act from the stores' own notifications: no component is mounted
// here, as none is drawn in a hidden window.
import { afterEach, expect, it, vi } from 'vitest';
import { optionChainStore } from '../state/optionChainStore';
import { ordersStore } from '../state/ordersStore';
import { createMemoryBackend, setStorageBackend } from '../state/persistentStorage';
import { selectionStore } from '../state/selectionStore';
import { createSettingsStore } from '../state/settingsStore';
import { getDefaultSettings } from '../state/tradingSettings';
import type { OrderRecord } from '../state/orderRecords';
import { automationEngine, startAutomations } from './automationRuntime';

afterEach(() => setStorageBackend(null));

it('triggers from a price delta and follows the fill from the order store, with nothing drawn', async () => {
  const armed = {
    id: 1, index: 'NIFTY', strikeType: 'specific', strikeOffset: 0, specificStrike: 24000, optionType: 'CE', orderSide: 'BUY',
    condition: 'price_above', triggerPrice: 100, stopLoss: 5, target: 0, quantity: 65, status: 'active', triggered: false, completed: false,
  };
  setStorageBackend(createMemoryBackend({ automations: JSON.stringify([armed]) }));
  const settings = createSettingsStore({ ...getDefaultSettings(), triggerTicks: 2 });
  const placeOrder = vi.fn(async () => ({ success: true, order_ids: ['77'] }));
  const stop = startAutomations({ placeOrder, settings, showToast: vi.fn() });
  try {
    optionChainStore.getState().handleFullUpdate({
      nifty_option_chains: { '2026-12-22': [{ strike: 24000, ce_id: 5, pe_id: 6, ce_price: 90, pe_price: 80 }], '2026-12-29': [{ strike: 24000, ce_id: 7, pe_id: 8, ce_price: 95, pe_price: 85 }] },
      sensex_option_chains: {},
    });
    selectionStore.getState().setSelectedExpiry('NIFTY', '2026-12-29');
    const delta = (price: number) => optionChainStore.getState().applyDelta({ index: 'nifty', expiry: '2026-12-29', strike: 24000, option_type: 'CE', price, instrument_id: 7 });
    delta(101);
    expect(placeOrder).not.toHaveBeenCalled(); // two confirming ticks from the settings
    delta(102);
    expect(placeOrder).toHaveBeenCalledWith(expect.objectContaining({ instrumentId: 7, side: 'BUY', quantity: 65, index: 'NIFTY' }));
    await vi.waitFor(() => expect(automationEngine.store.getState().automations[0]!.orderIds).toEqual(['77']));
    ordersStore.getState().addOrUpdateOrder({ orderId: 77, status: 'Filled', quantity: 65, fillPrice: 102.5 } as OrderRecord);
    expect(automationEngine.store.getState().automations[0]).toMatchObject({ status: 'active', triggered: true, fillPrice: 102.5 });
  } finally {
    stop();
    automationEngine.dispose();
  }
});
