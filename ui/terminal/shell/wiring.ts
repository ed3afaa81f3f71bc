// Connects the terminal window's two event streams to its stores, and the interactive
// client to the live prices, the settings and the market-protection question.
import type { OptionChainStore } from '../../state/optionChainStore';
import type { RecordedOrderEvent } from '../../state/ordersStore';
import type { OrdersStore } from '../../state/ordersStore';
import { extractOrderList, extractPositionList, unwrapPositionMessage, type OrderRecord } from '../../state/orderRecords';
import type { SelectionStore } from '../../state/selectionStore';
import type { SettingsStore } from '../../state/settingsStore';
import type { RoutingSettings } from '../../services/orderRouting';
import type { TradingSettings } from '../../state/tradingSettings';
import { finalStatusNotification, notify } from '../notifications/orderNotifications';
import type { ShowToast } from '../notifications/showToast';
import { registerLiveStreams } from './liveStreams';
import type { OrderEventListeners } from './orderHandlers';

export interface StreamLike {
  connect(): void;
  disconnect(): void;
  subscribe(event: string, listener: (payload: unknown) => void): () => void;
  subscribeBatch(event: string, listener: (payloads: readonly unknown[]) => void): () => void;
}

export interface StreamWiringDeps {
  interactiveStream: StreamLike;
  marketDataStream: StreamLike;
  selection: SelectionStore;
  chain: OptionChainStore;
  orders: OrdersStore;
  recordOrderEvent: (message: unknown) => RecordedOrderEvent | null;
  orderEvents: OrderEventListeners<OrderRecord>;
  showToast: ShowToast;
}

function asRecord(payload: unknown): Record<string, unknown> {
  return payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
}

/** Subscribes every listener and connects both streams; the returned function undoes it all. */
export function wireStreams(deps: StreamWiringDeps): () => void {
  const { interactiveStream: ia, marketDataStream: md } = deps;
  const selection = () => deps.selection.getState();
  const chain = () => deps.chain.getState();
  const orders = () => deps.orders.getState();

  const unsubscribers = [
    ia.subscribe('service_health', (payload) => selection().applyServiceHealth(payload)),
    ia.subscribe('interactive_status', (payload) => {
      console.log('📡 Interactive status:', payload);
      const status = asRecord(payload);
      selection().setInteractiveStatus({ connected: status.connected === true, status: String(status.status ?? '') });
    }),
    ia.subscribe('order_update', (payload) => {
      const recorded = deps.recordOrderEvent(payload);
      if (!recorded?.isFinal) return;
      deps.orderEvents.notify(recorded.record);
      const notification = finalStatusNotification(recorded.record);
      if (notification) notify(deps.showToast, notification);
    }),
    ia.subscribe('orderbook_data', (payload) => {
      const list = extractOrderList(payload);
      if (list) orders().mergeServerOrders(list);
    }),
    ia.subscribe('positions_data', (payload) => {
      const list = extractPositionList(payload);
      if (list) orders().mergeServerPositions(list);
    }),
    ia.subscribe('position_update', (payload) => orders().handlePositionUpdate(unwrapPositionMessage(payload))),
    // The stream's own link: while it is down no order event can reach the window and the
    // service may be gone, so orders stop until the service reports itself again on reopen.
    // "Connected" is left to the service's own status, which follows on every open.
    ia.subscribe('status', (payload) => {
      if (payload === 'Connected') return;
      selection().setInteractiveStatus({ connected: false, status: typeof payload === 'string' && payload ? payload : 'Disconnected' });
    }),
    md.subscribe('status', (payload) => {
      console.log('📡 Market Data Status:', payload);
      const status = asRecord(payload);
      chain().setMarketStatus({ connected: status.connected === true, status: String(status.status ?? '') });
    }),
    md.subscribe('option_chain_update', (payload) => chain().handleFullUpdate(payload as never)),
    // A tick's deltas as one store change: readers wake once per tick, not once per delta.
    md.subscribeBatch('option_chain_delta', (payloads) => chain().applyDeltas(payloads)),
    md.subscribe('spot_update', (payload) => chain().handleSpotUpdate(payload as never)),
    md.subscribeBatch('oi_update', (payloads) => chain().applyOIUpdates(payloads)),
  ];
  ia.connect();
  md.connect();
  const forgetStreams = registerLiveStreams([ia, md]);
  return () => {
    forgetStreams();
    for (const unsubscribe of unsubscribers) unsubscribe();
    ia.disconnect();
    md.disconnect();
  };
}

/** The part of the settings record that order routing reads, in the client's own shape. */
export function routingSettingsOf(settings: TradingSettings): RoutingSettings {
  return {
    freezeLimits: { ...settings.freezeLimits },
    lotSizes: { ...settings.lotSizes },
    maxQuantityPerOrder: settings.maxQuantityPerOrder,
    orderDefaults: settings.orderDefaults,
    marketProtection: settings.marketProtection,
  };
}

export interface ClientWiring {
  setLtpMapRef(map: Map<number, number> | null): void;
  setSettingsGetter(getter: (() => RoutingSettings) | null): void;
  setConfirmCallback(confirm: ((question: string) => Promise<boolean>) | null): void;
}

/**
 * Hands the interactive client what it reads at the moment of each order, and keeps the
 * selection consistent with the settings and the chains. Returns the function that undoes it.
 */
export function wireClientAndSelection(deps: {
  client: ClientWiring;
  chain: OptionChainStore;
  settings: SettingsStore;
  selection: SelectionStore;
  confirm: (question: string) => Promise<boolean>;
}): () => void {
  const hand = () => {
    deps.client.setLtpMapRef(deps.chain.getState().ltpMap);
    deps.client.setSettingsGetter(() => routingSettingsOf(deps.settings.getState().settings));
    deps.client.setConfirmCallback(deps.confirm);
  };
  hand();
  deps.selection.getState().applyInitialQuantity(deps.settings.getState().settings);
  const pickExpiries = () => {
    const { niftyOptionChains, sensexOptionChains } = deps.chain.getState();
    deps.selection.getState().selectDefaultExpiries(niftyOptionChains, sensexOptionChains);
  };
  pickExpiries();
  const stopSettings = deps.settings.subscribe((state, previous) => {
    if (state.settings !== previous.settings) hand();
  });
  const stopChain = deps.chain.subscribe((state, previous) => {
    if (state.ltpMap !== previous.ltpMap) hand();
    if (state.niftyOptionChains !== previous.niftyOptionChains || state.sensexOptionChains !== previous.sensexOptionChains) {
      pickExpiries();
    }
  });
  return () => {
    stopSettings();
    stopChain();
    deps.client.setConfirmCallback(null);
  };
}
