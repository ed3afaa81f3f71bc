// The risk desk's view of the terminal window's stores. Each subscription filters on the
// fields the monitors read, so a price delta is evaluated on the delta itself, straight
// from the store's write, with no frame or render in between.
import type { OptionChainStore } from '../../state/optionChainStore';
import type { OrdersStore } from '../../state/ordersStore';
import type { SettingsStore } from '../../state/settingsStore';
import type { RiskSources } from './riskDesk';

export function getTriggerTicks(value: unknown): number {
  return Math.max(1, Math.trunc(Number(value)) || 1);
}

export function storeRiskSources(chain: OptionChainStore, orders: OrdersStore, settings: SettingsStore): RiskSources {
  return {
    getPositions: () => orders.getState().positions,
    getOrders: () => orders.getState().orders,
    ltpOf: (instrumentId) => chain.getState().ltpMap.get(instrumentId) ?? 0,
    getTriggerTicks: () => getTriggerTicks(settings.getState().settings.triggerTicks),
    getTimeInForce: () => settings.getState().settings.orderDefaults?.timeInForce,
    subscribe(onChange) {
      const stops = [
        chain.subscribe((state, previous) => {
          if (state.ltpVersion !== previous.ltpVersion || state.ltpMap !== previous.ltpMap) onChange();
        }),
        orders.subscribe((state, previous) => {
          if (state.positions !== previous.positions || state.orders !== previous.orders) onChange();
        }),
        settings.subscribe((state, previous) => {
          if (state.settings !== previous.settings) onChange();
        }),
      ];
      return () => stops.forEach((stop) => stop());
    },
  };
}
