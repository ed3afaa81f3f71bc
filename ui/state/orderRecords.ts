// Turning the broker's order and position messages (PascalCase, as they arrive) into the
// terminal's own records. Messages are often partial, so every field has a default.
import { isRecord, readDecimal, readInteger } from '../services/fieldReading';

export type Underlying = 'NIFTY' | 'SENSEX';

export interface OrderRecord {
  orderId: string | number;
  timestamp: string;
  sortTimestamp: number;
  tradingSymbol: string;
  strike: number | null;
  optionType: 'CE' | 'PE' | null;
  side: string;
  orderType: string;
  quantity: number;
  fillPrice: number;
  limitPrice: number;
  stopPrice: number;
  status: string;
  instrumentId: number;
  underlying: Underlying;
  cancelRejectReason: string;
  productType: string;
  timeInForce?: string;
}

export interface PositionRecord {
  instrumentId: number | string;
  underlying: Underlying;
  tradingSymbol: string;
  strike: number;
  optionType: 'CE' | 'PE' | '';
  buyQty: number;
  sellQty: number;
  buyAvg: number;
  sellAvg: number;
  netQty: number;
  ProductType: string;
}

export type RawMessage = Record<string, unknown>;

export const FINAL_ORDER_STATUSES: ReadonlySet<string> = new Set(['Filled', 'Rejected', 'Cancelled', 'Canceled']);

export function parseSymbol(symbol: unknown): { strike: number | null; optionType: 'CE' | 'PE' | null } {
  const text = typeof symbol === 'string' ? symbol : '';
  if (text === '') return { strike: null, optionType: null };
  const pieces = text.split(' ');
  const strike = Number.parseFloat(pieces[pieces.length - 1] ?? '');
  const type = pieces.length >= 2 ? pieces[pieces.length - 2] : undefined;
  return { strike: Number.isNaN(strike) ? null : strike, optionType: type === 'CE' || type === 'PE' ? type : null };
}

export function getUnderlying(symbol: unknown): Underlying {
  const text = typeof symbol === 'string' ? symbol : '';
  if (text === '' || text.includes('NIFTY')) return 'NIFTY';
  if (text.includes('SENSEX') || text.includes('BSE')) return 'SENSEX';
  return 'NIFTY';
}

const CLOCK = /^\d{2}:\d{2}:\d{2}$/;
const two = (n: number) => String(n).padStart(2, '0');

export function formatClock(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** An order time as HH:MM:SS, whichever of the broker's forms it arrives in. */
export function formatOrderTime(value: unknown): string {
  if (value === undefined || value === null) return 'N/A';
  const text = String(value);
  try {
    if (text.includes('-') && text.includes(':')) {
      const pieces = text.split(' ');
      const last = pieces[pieces.length - 1] ?? '';
      if (pieces.length >= 2 && CLOCK.test(last)) return last;
    }
    if (CLOCK.test(text)) return text;
    const isNumber = text.trim() !== '' && !Number.isNaN(Number(text));
    const date = text.includes('T') || !isNumber ? new Date(text) : new Date(Number(text));
    if (!Number.isNaN(date.getTime())) return formatClock(date);
    return text.slice(0, 20);
  } catch (error) {
    console.error('Error formatting time:', text, error);
    return 'N/A';
  }
}

const present = (value: unknown) => value !== undefined && value !== null && value !== '';
const firstPresent = (raw: RawMessage, fields: readonly string[]): unknown => fields.map((field) => raw[field]).find(present);
const textOf = (value: unknown, fallback: string) => (present(value) ? String(value) : fallback);

const LIVE_TIME_FIELDS = ['ExchangeTransactTime', 'ExchangeOrderTime', 'OrderGeneratedDateTime', 'LastUpdateDateTime'];
const SERVER_TIME_FIELDS = LIVE_TIME_FIELDS.slice(0, 3);

function baseOrder(raw: RawMessage, timeFields: readonly string[], instrumentFields: readonly string[], now: number): OrderRecord {
  const symbol = textOf(raw.TradingSymbol, '');
  const { strike, optionType } = parseSymbol(symbol);
  const time = firstPresent(raw, timeFields);
  const instrument = firstPresent(raw, instrumentFields);
  return {
    orderId: present(raw.AppOrderID) ? (raw.AppOrderID as string | number) : `order_${now}`,
    timestamp: present(time) ? formatOrderTime(time) : formatClock(new Date(now)),
    sortTimestamp: now,
    tradingSymbol: symbol,
    strike,
    optionType,
    side: textOf(raw.OrderSide, ''),
    orderType: textOf(raw.OrderType, ''),
    quantity: readDecimal(raw.OrderQuantity),
    fillPrice: readDecimal(raw.OrderAverageTradedPrice),
    limitPrice: readDecimal(raw.OrderPrice),
    stopPrice: readDecimal(raw.OrderStopPrice),
    status: textOf(raw.OrderStatus, 'Unknown'),
    instrumentId: present(instrument) ? readInteger(instrument) : 0,
    underlying: getUnderlying(symbol),
    cancelRejectReason: textOf(raw.CancelRejectReason, ''),
    productType: textOf(raw.ProductType, ''),
  };
}

/** A live `order_update`: the order itself, or a record whose `data` holds it. */
export function unwrapOrderMessage(message: unknown): RawMessage {
  if (!isRecord(message)) return {};
  if (message.AppOrderID === undefined && isRecord(message.data)) return message.data;
  return message;
}

export function buildLiveOrderRecord(raw: RawMessage, receivedAt: number): OrderRecord {
  return {
    ...baseOrder(raw, LIVE_TIME_FIELDS, ['ExchangeInstrumentID', 'ExchangeInstrumentId', 'exchangeInstrumentID'], receivedAt),
    timeInForce: textOf(raw.TimeInForce, 'DAY'),
  };
}

/** Entry i of n in a server order list, oldest first: sort stamps rise in server order. */
export function buildServerOrderRecord(raw: RawMessage, position: number, count: number, now: number): OrderRecord {
  const record = baseOrder(raw, SERVER_TIME_FIELDS, ['ExchangeInstrumentID', 'ExchangeInstrumentId'], now);
  record.sortTimestamp = now - (count - position);
  return record;
}

export function positionKey(position: Pick<PositionRecord, 'instrumentId' | 'ProductType'>): string {
  return `${position.instrumentId}__${position.ProductType}`;
}

function symbolFields(symbol: string): Pick<PositionRecord, 'underlying' | 'tradingSymbol' | 'strike' | 'optionType'> {
  const { strike, optionType } = parseSymbol(symbol);
  return { underlying: getUnderlying(symbol), tradingSymbol: symbol, strike: strike ?? 0, optionType: optionType ?? '' };
}

/** One entry of the server's position list (day-wise figures). */
export function buildServerPosition(raw: RawMessage): PositionRecord {
  const instrument = raw.ExchangeInstrumentId ?? raw.ExchangeInstrumentID ?? 0;
  return {
    instrumentId: instrument as number | string,
    ...symbolFields(textOf(raw.TradingSymbol, '')),
    buyQty: readInteger(raw.OpenBuyQuantity ?? raw.BuyQuantity),
    sellQty: readInteger(raw.OpenSellQuantity ?? raw.SellQuantity),
    buyAvg: readDecimal(raw.ActualBuyAveragePrice ?? 0),
    sellAvg: readDecimal(raw.ActualSellAveragePrice ?? 0),
    netQty: readInteger(raw.Quantity),
    ProductType: textOf(raw.ProductType, ''),
  };
}

/** A live `position_update`; null unless it is a parent-level option position. */
export function buildLivePosition(raw: RawMessage): PositionRecord | null {
  if (raw.StatisticsLevel !== 'ParentLevel') return null;
  const position: PositionRecord = {
    instrumentId: readInteger(raw.ExchangeInstrumentID ?? raw.ExchangeInstrumentId),
    ...symbolFields(textOf(raw.TradingSymbol, '')),
    buyQty: readInteger(raw.LongPosition),
    sellQty: readInteger(raw.ShortPosition),
    buyAvg: readDecimal(raw.BuyAveragePrice ?? 0),
    sellAvg: readDecimal(raw.SellAveragePrice ?? 0),
    netQty: readInteger(raw.NetPosition),
    ProductType: textOf(raw.ProductType, ''),
  };
  return position.optionType === 'CE' || position.optionType === 'PE' ? position : null;
}

/**
 * The order list inside an `orderbook_data` event or an order book answer; null when the
 * message is not a success. The orders panel's refresh also accepts the first list-valued
 * field of the result, as some brokers name the list differently.
 */
export function extractOrderList(message: unknown, acceptAnyList = false): unknown[] | null {
  if (!isRecord(message) || message.success !== true || !isRecord(message.data)) return null;
  const result = message.data.result;
  if (Array.isArray(result)) return result;
  if (isRecord(result)) {
    if (Array.isArray(result.orderList)) return result.orderList;
    if (acceptAnyList) {
      const firstList = Object.values(result).find(Array.isArray);
      if (firstList) return firstList as unknown[];
    }
  }
  return [];
}

/** The position list inside a `positions_data` event or a positions answer; null when not a success. */
export function extractPositionList(message: unknown): unknown[] | null {
  if (!isRecord(message) || message.success !== true || message.data === undefined || message.data === null) return null;
  const result = isRecord(message.data) ? message.data.result : undefined;
  const list = isRecord(result) ? result.positionList : undefined;
  return Array.isArray(list) ? list : [];
}

/** A `position_update` carries the position itself or a record whose `data` holds it. */
export function unwrapPositionMessage(message: unknown): unknown {
  return isRecord(message) && message.data !== undefined && message.data !== null ? message.data : message;
}
