// One price-trigger automation as the panel shows it and as it is stored under
// "automations". Stored rows may come from an older build or be edited by hand, so every
// reader here takes the field as it is and reads it defensively.
import { isRecord, readDecimal, readDecimalOrNull, readInteger } from '../services/fieldReading';
import type { IndexName } from '../state/tradingSettings';

export const AUTOMATIONS_KEY = 'automations';

export type AutomationStatus = 'draft' | 'active' | 'paused' | 'pending_order' | 'completed';
export type TriggerCondition = 'price_above' | 'price_below' | 'price_equals';
export type OptionType = 'CE' | 'PE';
export type OrderSide = 'BUY' | 'SELL';
export type ExitReason = 'Stop Loss' | 'Target' | 'No SL/Target';

export interface Automation {
  id: number;
  index: IndexName;
  strikeType: 'specific';
  strikeOffset: number;
  specificStrike: string | number;
  optionType: OptionType;
  orderSide: OrderSide;
  condition: TriggerCondition;
  triggerPrice: string | number;
  stopLoss: string | number;
  target: string | number;
  quantity: string | number;
  status: AutomationStatus;
  triggered: boolean;
  completed: boolean;
  createdAt?: string;
  instrumentId?: number | null;
  currentPrice?: number;
  triggeredAtMs?: number | null;
  triggeredAt?: string | number | null;
  fillPrice?: number;
  orderId?: string | number | null;
  orderIds?: string[];
  totalOrders?: number;
  successfulOrders?: number;
  orderFailed?: boolean;
  failReason?: string;
  completedAt?: string;
  exitReason?: ExitReason;
  exitPrice?: number;
  // The exit after a stop-loss or target hit is followed to its fill like the entry: while it
  // is on its way the row is "pending_order" with `exitPending`, its own ids and send time.
  exitPending?: boolean;
  exitSentAtMs?: number | null;
  exitOrderIds?: string[];
}

/** The fields a trader may change while the row is still a draft. */
export type DraftField = 'index' | 'specificStrike' | 'optionType' | 'orderSide' | 'condition' | 'triggerPrice' | 'stopLoss' | 'target' | 'quantity';
export type DraftPatch = Partial<Pick<Automation, DraftField>>;
export const DRAFT_FIELDS: readonly DraftField[] = ['index', 'specificStrike', 'optionType', 'orderSide', 'condition', 'triggerPrice', 'stopLoss', 'target', 'quantity'];

export function createDraft(id: number, index: IndexName, quantity: string | number): Automation {
  return {
    id,
    index,
    strikeType: 'specific',
    strikeOffset: 0,
    specificStrike: '',
    optionType: 'CE',
    orderSide: 'BUY',
    condition: 'price_above',
    triggerPrice: '',
    stopLoss: 0,
    target: 0,
    quantity,
    status: 'draft',
    triggered: false,
    completed: false,
  };
}

export type LoadResult = { ok: true; list: Automation[] | null } | { ok: false; error: unknown };

/** The stored list: null when nothing is stored; a text that is not a list is a load failure. */
export function parseStoredAutomations(text: string | null): LoadResult {
  if (text === null) return { ok: true, list: null };
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return { ok: false, error: new Error('stored automations are not a list') };
    // A row without a numeric identity cannot be paused, resumed or deleted; it is dropped.
    return { ok: true, list: parsed.filter((row): row is Automation => isRecord(row) && typeof row.id === 'number') };
  } catch (error) {
    return { ok: false, error };
  }
}

/** Local 24-hour HH:MM:SS. */
export function formatClock(ms: number): string {
  const at = new Date(ms);
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map((part) => String(part).padStart(2, '0')).join(':');
}

/** The strike to watch; 0 when none is chosen. */
export const readStrike = (row: Pick<Automation, 'specificStrike'>): number => readInteger(row.specificStrike);

/** Units for the entry and its exit: the row's quantity, 1 when it is not a number or 0. */
export function readOrderQuantity(row: Pick<Automation, 'quantity'>): number {
  return readInteger(row.quantity) || 1;
}

/** The trigger price, or null when the row has none that reads as a number. */
export function readTriggerPrice(row: Pick<Automation, 'triggerPrice'>): number | null {
  if (row.triggerPrice === '' || row.triggerPrice === null || row.triggerPrice === undefined) return null;
  return readDecimalOrNull(row.triggerPrice);
}

export function isConditionMet(condition: TriggerCondition | string, ltp: number, trigger: number): boolean {
  switch (condition) {
    case 'price_above':
      return ltp > trigger;
    case 'price_below':
      return ltp < trigger;
    case 'price_equals':
      return Math.abs(ltp - trigger) < 0.5;
    default:
      return false;
  }
}

export interface ExitLevels {
  stop: number | null;
  target: number | null;
}

/** Stop and target prices from the fill; a distance of 0 or less sets none. */
export function getExitLevels(row: Pick<Automation, 'orderSide' | 'stopLoss' | 'target'>, fillPrice: number): ExitLevels {
  const sl = readDecimal(row.stopLoss);
  const tg = readDecimal(row.target);
  const sell = row.orderSide === 'SELL';
  return {
    stop: sl > 0 ? (sell ? fillPrice + sl : fillPrice - sl) : null,
    target: tg > 0 ? (sell ? fillPrice - tg : fillPrice + tg) : null,
  };
}

export function isExitHit(side: OrderSide | string, ltp: number, levels: ExitLevels): { stop: boolean; target: boolean } {
  const sell = side === 'SELL';
  return {
    stop: levels.stop !== null && (sell ? ltp >= levels.stop : ltp <= levels.stop),
    target: levels.target !== null && (sell ? ltp <= levels.target : ltp >= levels.target),
  };
}

const DAY_MS = 24 * 60 * 60 * 1000;
// A clock time read back from storage that lies this far ahead cannot be today's trigger.
const FUTURE_TOLERANCE_MS = 60_000;

/**
 * When the entry was triggered: the stored milliseconds, else a stored clock text taken as
 * today's (yesterday's when it would lie a minute or more ahead), else now.
 */
export function getTriggerTime(row: Pick<Automation, 'triggeredAtMs' | 'triggeredAt'>, now: number): number {
  if (typeof row.triggeredAtMs === 'number' && Number.isFinite(row.triggeredAtMs)) return row.triggeredAtMs;
  if (typeof row.triggeredAt === 'number' && Number.isFinite(row.triggeredAt)) return row.triggeredAt;
  if (typeof row.triggeredAt === 'string') {
    const parts = row.triggeredAt.split(':');
    const [h, m, s] = parts.map((part) => (part.trim() === '' ? Number.NaN : Number(part)));
    if (parts.length >= 3 && [h, m, s].every((part) => Number.isFinite(part))) {
      const at = new Date(now);
      at.setHours(h!, m!, s!, 0);
      let time = at.getTime();
      if (time - now >= FUTURE_TOLERANCE_MS) {
        at.setTime(time - DAY_MS);
        time = at.getTime();
      }
      return time;
    }
  }
  return now;
}

export const CONDITION_SIGNS: Record<TriggerCondition, string> = { price_above: '>', price_below: '<', price_equals: '=' };
export const NEXT_CONDITION: Record<TriggerCondition, TriggerCondition> = {
  price_above: 'price_below',
  price_below: 'price_equals',
  price_equals: 'price_above',
};

export type StatusTone = 'draft' | 'failed' | 'completed' | 'paused' | 'pending' | 'monitoring' | 'waiting';

export interface StatusText {
  text: string;
  tone: StatusTone;
}

function pendingLegs(row: Automation): number {
  const total = row.totalOrders;
  if (typeof total === 'number' && total > 0) return total;
  if (Array.isArray(row.orderIds) && row.orderIds.length > 0) return row.orderIds.length;
  return row.orderId !== null && row.orderId !== undefined && row.orderId !== '' ? 1 : 0;
}

/** The row's status line, the first rule that applies. */
export function getStatusText(row: Automation): StatusText {
  if (row.status === 'draft') return { text: 'Draft', tone: 'draft' };
  if (row.orderFailed) return { text: `Failed: ${row.failReason || 'Order rejected'}`, tone: 'failed' };
  if (row.completed) return { text: `Done @ ${readDecimal(row.exitPrice).toFixed(2)} (${row.exitReason ?? ''})`, tone: 'completed' };
  if (row.status === 'paused') return { text: 'Paused', tone: 'paused' };
  if (row.status === 'pending_order') {
    if (row.exitPending) return { text: `Exit pending (${row.exitReason ?? ''})`, tone: 'pending' };
    const legs = pendingLegs(row);
    return { text: legs > 1 ? `Order pending (${legs} legs)` : 'Order pending', tone: 'pending' };
  }
  if (row.triggered) {
    const levels = getExitLevels(row, readDecimal(row.fillPrice));
    const parts = ['Monitoring: '];
    const shown: string[] = [];
    if (levels.stop !== null && readDecimal(row.stopLoss) !== 0) shown.push(`SL:${levels.stop.toFixed(1)}`);
    if (levels.target !== null && readDecimal(row.target) !== 0) shown.push(`TGT:${levels.target.toFixed(1)}`);
    parts.push(shown.join(' '));
    return { text: parts.join(''), tone: 'monitoring' };
  }
  const sign = CONDITION_SIGNS[row.condition] ?? '>';
  return { text: `Waiting: LTP ${sign} ${row.triggerPrice}`, tone: 'waiting' };
}

/** Rows the top bar counts as working. */
export function countActive(rows: readonly Automation[]): number {
  let count = 0;
  for (const row of rows) if (row.status === 'active' || row.status === 'pending_order') count += 1;
  return count;
}

/** One lot of the row's index: the settings' lot size, else the exchange's. */
export function getLotStep(index: IndexName, lotSizes: Partial<Record<IndexName, number>> | null | undefined): number {
  const size = lotSizes?.[index];
  if (typeof size === 'number' && size > 0) return size;
  return index === 'SENSEX' ? 20 : 65;
}

/** The quantity field's Up and Down keys: one lot more, or one lot less but never below a lot. */
export function stepQuantity(quantity: string | number, lot: number, direction: 1 | -1): number {
  const current = readInteger(quantity);
  return direction === 1 ? current + lot : Math.max(lot, current - lot);
}
