// Runs the manager from the stores themselves, not from drawing: detection when the
// positions change, rule evaluation on every change of the LTP map, whether or not the
// panel is shown or the window paints.
import type { StoreApi } from 'zustand/vanilla';
import type { OptionChainState } from '../../state/optionChainStore';
import type { OrdersState } from '../../state/ordersStore';
import type { NonDirectionalManager } from './manager';

export function connectManager(
  manager: Pick<NonDirectionalManager, 'detect' | 'evaluateRules'>,
  stores: { orders: StoreApi<OrdersState>; chain: StoreApi<OptionChainState> },
): () => void {
  manager.detect();
  const stopOrders = stores.orders.subscribe((state, previous) => {
    if (state.positions !== previous.positions) manager.detect();
  });
  const stopChain = stores.chain.subscribe((state, previous) => {
    if (state.ltpVersion !== previous.ltpVersion) manager.evaluateRules();
  });
  return () => {
    stopOrders();
    stopChain();
  };
}
