// React adapters for the terminal's stores: one selected field per call, so a panel
// re-renders only when the field it shows changes.
import { useStore } from 'zustand';
import { optionChainStore, type OptionChainState } from './optionChainStore';
import { ordersStore, type OrdersState } from './ordersStore';
import { selectionStore, type SelectionState } from './selectionStore';

export function useOptionChain<T>(select: (state: OptionChainState) => T): T {
  return useStore(optionChainStore, select);
}

export function useOrders<T>(select: (state: OrdersState) => T): T {
  return useStore(ordersStore, select);
}

export function useSelection<T>(select: (state: SelectionState) => T): T {
  return useStore(selectionStore, select);
}
