// Which positions the panel shows, their order, search and the exit-all request.

/** What the positions panel reads of a position record of the orders store. */
export interface PositionView {
  instrumentId: number | string;
  underlying: string;
  tradingSymbol?: string;
  strike: number;
  optionType: string;
  buyQty: number;
  sellQty: number;
  buyAvg: number;
  sellAvg: number;
  netQty: number;
  ProductType?: string;
}

export function isOptionPosition(position: Pick<PositionView, 'optionType'>): boolean {
  return position.optionType === 'CE' || position.optionType === 'PE';
}

export function isOpenPosition(position: Pick<PositionView, 'netQty'>): boolean {
  return position.netQty !== 0;
}

/** Only option positions are shown and counted; futures and others stay in the store. */
export function getShownPositions<P extends PositionView>(positions: Record<string, P> | Map<string, P>): P[] {
  const all = positions instanceof Map ? [...positions.values()] : Object.values(positions);
  return all.filter(isOptionPosition);
}

/** Open positions first, closed after them, each group keeping the given (sorted) order. */
export function orderOpenFirst<R>(rows: readonly R[], netQtyOf: (row: R) => number): R[] {
  return [...rows.filter((row) => netQtyOf(row) !== 0), ...rows.filter((row) => netQtyOf(row) === 0)];
}

export function matchesPositionSearch(position: PositionView, realized: number, search: string): boolean {
  const wanted = search.trim().toLowerCase();
  if (!wanted) return true;
  const values = [
    position.ProductType,
    position.underlying,
    position.strike,
    position.optionType,
    position.netQty,
    position.buyAvg,
    position.sellAvg,
    position.buyQty,
    position.sellQty,
    realized,
  ];
  return values.some((value) => value !== undefined && value !== null && String(value).toLowerCase().includes(wanted));
}

export interface ExitAllEntry {
  instrument_id: number;
  net_position: number;
  exchange_segment: 'NSEFO' | 'BSEFO';
  product_type: string;
  time_in_force: string;
}

export function buildExitAllEntries(openPositions: readonly PositionView[], timeInForce: string | undefined): ExitAllEntry[] {
  return openPositions.map((position) => ({
    instrument_id: Number(position.instrumentId),
    net_position: position.netQty,
    exchange_segment: position.underlying === 'SENSEX' ? 'BSEFO' : 'NSEFO',
    product_type: position.ProductType || 'NRML',
    time_in_force: timeInForce || 'DAY',
  }));
}

export interface ExitAllAnswer {
  success?: unknown;
  message?: unknown;
  successful_exits?: unknown;
  total_positions?: unknown;
  short_count?: unknown;
  long_count?: unknown;
}

export function getExitAllMessage(answer: ExitAllAnswer): { message: string; kind: 'success' | 'error' } {
  if (answer.success) {
    return {
      message: `Exited ${answer.successful_exits}/${answer.total_positions} positions (shorts: ${answer.short_count}, longs: ${answer.long_count})`,
      kind: 'success',
    };
  }
  return { message: `Exit all failed: ${answer.message ?? 'Unknown error'}`, kind: 'error' };
}

/** Orders that would still trade after a target exit and so must be cancelled first. */
export function getPendingOrdersFor<O extends { instrumentId?: number | string; status?: string }>(
  orders: readonly O[],
  instrumentId: number,
): O[] {
  return orders.filter((order) => {
    if (Number(order.instrumentId) !== instrumentId) return false;
    const status = (order.status ?? '').toLowerCase();
    return (
      status === 'new' ||
      status === 'open' ||
      status === 'replaced' ||
      status.includes('pending') ||
      status.includes('trigger')
    );
  });
}
