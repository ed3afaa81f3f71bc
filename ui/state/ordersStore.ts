// The terminal's view of the trading day: recent orders for display, the day's order
// book, and positions. Server lists are authoritative and replace local state; live
// events refine it in between. Saved a second after the last change and restored on
// the same day only.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { isRecord } from '../services/fieldReading';
import {
  buildLiveOrderRecord,
  buildLivePosition,
  buildServerOrderRecord,
  buildServerPosition,
  FINAL_ORDER_STATUSES,
  positionKey,
  unwrapOrderMessage,
  type OrderRecord,
  type PositionRecord,
} from './orderRecords';
import { readText, removeKey, writeJson } from './persistentStorage';

export const ORDERS_LIST_LIMIT = 100;
export const ORDER_BOOK_LIMIT = 1000;
export const FILL_MEMORY_LIMIT = 500;
export const PERSIST_DELAY_MS = 1000;
export const TRADING_DATA_KEY = 'tradingData';

export type OrderBook = Readonly<Record<string, OrderRecord>>;
export type Positions = Readonly<Record<string, PositionRecord>>;

export interface OrdersState {
  orders: readonly OrderRecord[];
  orderBook: OrderBook;
  positions: Positions;
  addOrUpdateOrder(order: OrderRecord): void;
  mergeServerOrders(rawOrders: readonly unknown[]): void;
  mergeServerPositions(rawPositions: readonly unknown[]): void;
  handlePositionUpdate(message: unknown): void;
  hydrate(): void;
  persist(): void;
}

export type OrdersStore = StoreApi<OrdersState>;

export interface OrdersStoreOptions {
  now?: () => number;
  /** Save 1000 ms after the last change; off for stores that must not touch storage. */
  autoPersist?: boolean;
}

/** Today's local calendar date as YYYY-MM-DD. */
export function localDateKey(at: Date): string {
  return `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')}`;
}

function trimBook(book: Record<string, OrderRecord>): Record<string, OrderRecord> {
  const ids = Object.keys(book);
  if (ids.length <= ORDER_BOOK_LIMIT) return book;
  const keep = ids
    .map((id) => ({ id, at: book[id]?.sortTimestamp ?? 0 }))
    .sort((a, b) => b.at - a.at)
    .slice(0, ORDER_BOOK_LIMIT);
  const trimmed: Record<string, OrderRecord> = {};
  for (const { id } of keep) trimmed[id] = book[id]!;
  return trimmed;
}

export function createOrdersStore(options: OrdersStoreOptions = {}): OrdersStore {
  const now = options.now ?? Date.now;

  const store = createStore<OrdersState>()((set, get) => ({
    orders: [],
    orderBook: {},
    positions: {},

    addOrUpdateOrder(order) {
      const { orders, orderBook } = get();
      const id = String(order.orderId);
      let book: Record<string, OrderRecord> = { ...orderBook, [id]: order };
      if (Object.keys(book).length > ORDER_BOOK_LIMIT) book = trimBook(book);
      // Same key rule as the book, so "123" and 123 are one order in both.
      const at = orders.findIndex((existing) => String(existing.orderId) === id);
      let list: OrderRecord[];
      if (at >= 0) {
        list = orders.slice();
        list[at] = order;
      } else {
        list = [order, ...orders].slice(0, ORDERS_LIST_LIMIT);
      }
      set({ orders: list, orderBook: book });
    },

    mergeServerOrders(rawOrders) {
      const list = Array.isArray(rawOrders) ? rawOrders : [];
      const at = now();
      const records = list.map((raw, position) => buildServerOrderRecord(isRecord(raw) ? raw : {}, position, list.length, at));
      const book: Record<string, OrderRecord> = {};
      for (const record of records) book[String(record.orderId)] = record;
      set({ orderBook: book, orders: records.reverse() });
    },

    mergeServerPositions(rawPositions) {
      const positions: Record<string, PositionRecord> = {};
      for (const raw of Array.isArray(rawPositions) ? rawPositions : []) {
        const position = buildServerPosition(isRecord(raw) ? raw : {});
        positions[positionKey(position)] = position;
      }
      set({ positions });
    },

    handlePositionUpdate(message) {
      const position = isRecord(message) ? buildLivePosition(message) : null;
      if (!position) return;
      set({ positions: { ...get().positions, [positionKey(position)]: position } });
      console.log('[Position Update] Updated via WebSocket:', position.tradingSymbol, 'NetQty:', position.netQty);
    },

    hydrate() {
      try {
        const text = readText(TRADING_DATA_KEY, (error) => {
          throw error;
        });
        if (text === null) return;
        const saved: unknown = JSON.parse(text);
        if (!isRecord(saved) || saved.date !== localDateKey(new Date(now()))) {
          // Saved state never outlives its trading day.
          removeKey(TRADING_DATA_KEY);
          return;
        }
        const next: Partial<OrdersState> = {};
        if (Array.isArray(saved.orders)) next.orders = (saved.orders as OrderRecord[]).slice(0, ORDERS_LIST_LIMIT);
        if (isRecord(saved.orderBook)) next.orderBook = trimBook({ ...(saved.orderBook as Record<string, OrderRecord>) });
        if (isRecord(saved.positions)) next.positions = saved.positions as Record<string, PositionRecord>;
        if (Object.keys(next).length > 0) {
          set(next);
          console.log('✅ Orders store hydrated from localStorage');
        }
      } catch (error) {
        console.error('Failed to hydrate orders store:', error);
      }
    },

    persist() {
      const { orders, orderBook, positions } = get();
      const error = writeJson(TRADING_DATA_KEY, { date: localDateKey(new Date(now())), orders, orderBook, positions });
      if (error) console.error('Failed to persist orders store:', error);
    },
  }));

  if (options.autoPersist !== false) {
    let timer: ReturnType<typeof setTimeout> | null = null;
    store.subscribe((state, previous) => {
      if (state.orders === previous.orders && state.orderBook === previous.orderBook && state.positions === previous.positions) return;
      if (timer !== null) clearTimeout(timer);
      // Reads the state when it fires, so it always writes the latest whole state.
      timer = setTimeout(() => {
        timer = null;
        store.getState().persist();
      }, PERSIST_DELAY_MS);
    });
  }
  return store;
}

export interface RecordedOrderEvent {
  record: OrderRecord;
  /** Final statuses go on to the order-event listeners and the order notifications. */
  isFinal: boolean;
}

/**
 * Records live order events. A repeated "Filled" for the same order and instrument is
 * dropped whole: brokers resend fills, and a second fill must not fire a strategy twice.
 */
export function createOrderEventRecorder(store: OrdersStore, now: () => number = Date.now) {
  const seenFills = new Set<string>();
  return function recordOrderEvent(message: unknown): RecordedOrderEvent | null {
    const record = buildLiveOrderRecord(unwrapOrderMessage(message), now());
    if (record.status === 'Filled') {
      const key = `${record.orderId}_${record.instrumentId}`;
      if (seenFills.has(key)) {
        console.log('Order already processed:', key);
        return null;
      }
      seenFills.add(key);
      if (seenFills.size > FILL_MEMORY_LIMIT) {
        const oldest = seenFills.values().next().value;
        if (oldest !== undefined) seenFills.delete(oldest);
      }
    }
    store.getState().addOrUpdateOrder(record);
    return { record, isFinal: FINAL_ORDER_STATUSES.has(record.status) };
  };
}

/** The terminal window's one store and recorder. */
export const ordersStore = createOrdersStore();
export const recordOrderEvent = createOrderEventRecorder(ordersStore);
