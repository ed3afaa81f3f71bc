// The terminal window's one crossover engine and its store, built on the window's own
// clients. The shell sets the engine up once with the window's streams and tears it down
// with the window; the algo panel reads the store and starts and stops tags.
import { interactiveClient } from '../../services/interactiveClient';
import { getMarketData, marketDataPaths } from '../../services/marketDataRequests';
import { exitGuard } from '../../state/exitGuard';
import { pricesAreLive } from '../../state/liveFeed';
import { optionChainStore } from '../../state/optionChainStore';
import { createAlgoStore } from './algoStore';
import { AlgoEngine, type OrderEventSubscribe, type TouchlineSource } from './algoEngine';
import type { AlgoOrder, AlgoSettings } from './tradeExecution';

export const algoStore = createAlgoStore({ now: () => Date.now() });

let touchlineSource: TouchlineSource | null = null;

export const algoEngine = new AlgoEngine({
  store: algoStore,
  now: () => Date.now(),
  timers: {
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
  gateway: interactiveClient,
  exitGuard,
  fetchOhlc: (id, start, end) => getMarketData(marketDataPaths.ohlc(id, start, end)),
  getChain: () => optionChainStore.getState(),
  // The window's market data stream; handed over by the shell when it sets the engine up.
  touchlines: { subscribe: (event, listener) => touchlineSource?.subscribe(event, listener) ?? (() => {}) },
  pricesLive: pricesAreLive,
});

export interface TerminalAlgoWiring {
  marketDataStream: TouchlineSource;
  subscribeToOrderEvents: OrderEventSubscribe;
  getSettings: () => AlgoSettings | null;
  getOrders: () => readonly AlgoOrder[];
}

/** Sets the engine up for the window; the returned function tears it down. */
export function startTerminalAlgo(wiring: TerminalAlgoWiring): () => void {
  touchlineSource = wiring.marketDataStream;
  algoEngine.init(wiring.subscribeToOrderEvents, wiring.getSettings, wiring.getOrders);
  return () => {
    algoEngine.destroy();
    touchlineSource = null;
  };
}
