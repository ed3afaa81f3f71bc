// The terminal window's one manager, built on the window's stores, the shell's place-order
// handler and the interactive client's batch call, and run from the stores' own updates.
import type { OrderLeg } from '../../services/orderRouting';
import { exitGuard } from '../../state/exitGuard';
import { pricesAreLive } from '../../state/liveFeed';
import type { OptionChainState } from '../../state/optionChainStore';
import type { OrdersState } from '../../state/ordersStore';
import type { SelectionState } from '../../state/selectionStore';
import type { TradingSettings } from '../../state/tradingSettings';
import { routingSettingsOf } from '../../terminal/shell/wiring';
import type { StoreApi } from 'zustand/vanilla';
import { createAlertSounds } from './alertSounds';
import { connectManager } from './connect';
import { createNonDirectionalManager, type ManagerDeps, type NonDirectionalManager, type OrderAnswer } from './manager';

export interface TerminalManagerDeps {
  orders: StoreApi<OrdersState>;
  chain: StoreApi<OptionChainState>;
  selection: StoreApi<SelectionState>;
  getSettings: () => TradingSettings;
  placeOrder: ManagerDeps['placeOrder'];
  placeBatchOrders: (legs: OrderLeg[]) => Promise<OrderAnswer>;
}

export function createTerminalManager(deps: TerminalManagerDeps): { manager: NonDirectionalManager; connect: () => () => void } {
  const sounds = createAlertSounds();
  const manager = createNonDirectionalManager({
    now: () => Date.now(),
    timers: { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
    getPositions: () => Object.values(deps.orders.getState().positions),
    priceOf: (id) => {
      const price = deps.chain.getState().ltpMap.get(Number(id));
      return price !== undefined && price > 0 ? price : 0;
    },
    getChainRows: (underlying) => {
      const index = underlying === 'SENSEX' ? 'SENSEX' : 'NIFTY';
      const chains = index === 'SENSEX' ? deps.chain.getState().sensexOptionChains : deps.chain.getState().niftyOptionChains;
      return chains[deps.selection.getState().selectedExpiries[index]] ?? [];
    },
    getSettings: () => {
      const settings = deps.getSettings();
      return { ...routingSettingsOf(settings), triggerTicks: settings.triggerTicks };
    },
    placeOrder: (...args) => deps.placeOrder(...args),
    placeBatchOrders: (legs) => deps.placeBatchOrders(legs),
    exitGuard,
    playSound: (sound) => sounds.play(sound),
    pricesLive: pricesAreLive,
  });
  return {
    manager,
    connect: () => {
      const disconnect = connectManager(manager, { orders: deps.orders, chain: deps.chain });
      const flush = () => manager.flush();
      window.addEventListener('beforeunload', flush);
      return () => {
        window.removeEventListener('beforeunload', flush);
        disconnect();
        flush();
      };
    },
  };
}
