// Texts, tones and search of the orders table, derived from the store's order records.

/** What the orders panel reads of an order record of the orders store. */
export interface OrderView {
  orderId: string | number;
  timestamp?: string;
  tradingSymbol?: string;
  strike?: number | null;
  optionType?: string | null;
  side?: string;
  orderType?: string;
  quantity?: number;
  fillPrice?: number;
  limitPrice?: number;
  stopPrice?: number;
  status?: string;
  productType?: string;
  cancelRejectReason?: string;
}

/** "NIFTY 27MAR2025 CE 23500" → "27-Mar"; other second pieces show their first five characters. */
export function getExpiryText(symbol: string | undefined): string {
  const pieces = (symbol ?? '').split(' ').filter((piece) => piece.length > 0);
  if (pieces.length < 2) return 'N/A';
  const second = pieces[1];
  const dated = /^(\d{1,2})([A-Za-z]{3})/.exec(second);
  if (dated) {
    const month = dated[2];
    return `${dated[1]}-${month[0].toUpperCase()}${month.slice(1).toLowerCase()}`;
  }
  return second.slice(0, 5);
}

export function getIndexText(symbol: string | undefined): string {
  const first = (symbol ?? '').split(' ').find((piece) => piece.length > 0);
  if (!first) return 'N/A';
  const upper = first.toUpperCase();
  if (upper.includes('NIFTY')) return 'NIFTY';
  if (upper.includes('SENSEX') || upper.includes('BSE')) return 'SENSEX';
  return upper;
}

export type StatusTone = 'filled' | 'rejected' | 'cancelled' | 'working' | 'other';

export function getStatusText(status: string | undefined): string {
  return status ? status : 'Unknown';
}

/** Tested in this order, so "PartiallyFilled" reads as filled. */
export function getStatusTone(status: string | undefined): StatusTone {
  const lower = (status ?? '').toLowerCase();
  if (lower.includes('filled')) return 'filled';
  if (lower.includes('rejected')) return 'rejected';
  if (lower.includes('cancelled') || lower.includes('canceled')) return 'cancelled';
  if (lower.includes('pending') || lower.includes('new') || lower.includes('open')) return 'working';
  return 'other';
}

const workingMarks = ['pendingnew', 'pending', 'new', 'open', 'partiallyfilled', 'replaced'];

/** A working order can still be modified or cancelled. */
export function isWorkingOrder(status: string | undefined): boolean {
  const lower = (status ?? '').toLowerCase();
  return workingMarks.some((mark) => lower.includes(mark));
}

/** The reject or cancel reason, shown as the status tooltip, only for rejected or cancelled orders. */
export function getStatusReason(order: Pick<OrderView, 'status' | 'cancelRejectReason'>): string | null {
  const lower = (order.status ?? '').toLowerCase();
  const closed = lower.includes('rejected') || lower.includes('cancelled') || lower.includes('canceled');
  return closed && order.cancelRejectReason ? order.cancelRejectReason : null;
}

export function getPriceLines(order: Pick<OrderView, 'limitPrice' | 'stopPrice' | 'fillPrice'>): string[] {
  const lines: string[] = [];
  if ((order.limitPrice ?? 0) > 0) lines.push(`Lim: ${(order.limitPrice ?? 0).toFixed(2)}`);
  if ((order.stopPrice ?? 0) > 0) lines.push(`Tri: ${(order.stopPrice ?? 0).toFixed(2)}`);
  if ((order.fillPrice ?? 0) > 0) lines.push(`Avg: ${(order.fillPrice ?? 0).toFixed(2)}`);
  return lines.length > 0 ? lines : ['--'];
}

export function textOrNa(value: string | null | undefined): string {
  return value ? value : 'N/A';
}

export function getStrikeCell(strike: number | null | undefined): string {
  return strike ? String(strike) : 'N/A';
}

/** Column values the search looks into; absent values are skipped. */
export function getOrderSearchValues(order: OrderView): string[] {
  const values: Array<string | number | null | undefined> = [
    order.timestamp,
    getExpiryText(order.tradingSymbol),
    getIndexText(order.tradingSymbol),
    order.strike,
    order.optionType,
    order.productType,
    order.orderType,
    order.side,
    order.quantity,
    order.fillPrice,
    order.status,
  ];
  return values
    .filter((value): value is string | number => value !== null && value !== undefined && value !== '')
    .map(String);
}

export function matchesOrderSearch(order: OrderView, search: string): boolean {
  const wanted = search.trim().toLowerCase();
  if (!wanted) return true;
  return getOrderSearchValues(order).some((value) => value.toLowerCase().includes(wanted));
}

export type SortDirection = 'asc' | 'desc' | false;

/** Header marks: ascending, descending, sortable but unsorted. */
export function getSortMark(direction: SortDirection): string {
  if (direction === 'asc') return ' ▲';
  if (direction === 'desc') return ' ▼';
  return ' ⇅';
}
