// Risk monitors of the positions panel: the account-level stop-loss and target on the total
// MTM, and the per-position targets. Both confirm a condition over `triggerTicks` distinct
// ticks with a trigger confirmation counter before acting.
import type { PositionView } from './positionRows';
import { getPendingOrdersFor } from './positionRows';

export interface TriggerCounterLike {
  evaluate(key: string, condition: boolean, required: number, tickValue?: number): boolean;
  reset(key: string): void;
  clear(): void;
}

export type NoticeKind = 'success' | 'error' | 'warning' | 'info';
export type Notify = (message: string, kind: NoticeKind, sound?: 'error') => void;
export type Schedule = (run: () => void, ms: number) => unknown;

export function readDecimal(text: string | number | null | undefined): number {
  const value = typeof text === 'number' ? text : Number.parseFloat(text ?? '');
  return Number.isFinite(value) ? value : 0;
}

export type AccountMonitorId = 'sl' | 'target';

const accountWording: Record<AccountMonitorId, { key: string; name: string }> = {
  sl: { key: 'account_sl', name: 'SL' },
  target: { key: 'account_target', name: 'Target' },
};

export interface AccountMonitorState {
  on: boolean;
  value: number;
}

export interface AccountInputs {
  hasOpenPosition: boolean;
  allPricesPresent: boolean;
  total: number;
  triggerTicks: number;
  sl: AccountMonitorState;
  target: AccountMonitorState;
}

export interface AccountMonitorDeps {
  counter: TriggerCounterLike;
  notify: Notify;
  /** Starts exit-all in the background. */
  exitAll: () => void;
  /** Empties both fields and switches both monitors off. */
  resetMonitors: () => void;
  schedule: Schedule;
}

export const accountExitGuardMs = 1000;

export class AccountMonitor {
  private pausedWarningShown = false;
  private exitRunning = false;

  constructor(private readonly deps: AccountMonitorDeps) {}

  /** Returns whether the monitor is on after the switch. */
  toggle(monitor: AccountMonitorId, wantOn: boolean, hasOpenPosition: boolean, valueText: string): boolean {
    const { key, name } = accountWording[monitor];
    this.deps.counter.reset(key);
    if (!wantOn) {
      this.deps.notify(`${name} monitoring disabled`, 'info');
      return false;
    }
    if (!hasOpenPosition) {
      this.deps.notify('No active positions to monitor', 'warning', 'error');
      return false;
    }
    const value = readDecimal(valueText);
    if (value === 0) {
      this.deps.notify(`Set ${name} value to enable monitoring`, 'warning');
      return false;
    }
    this.deps.notify(`${name} monitoring enabled at ${value}`, 'info');
    return true;
  }

  evaluate(inputs: AccountInputs): void {
    const { counter } = this.deps;
    if (!inputs.hasOpenPosition || this.exitRunning) {
      counter.reset('account_sl');
      counter.reset('account_target');
      return;
    }
    // Nothing is paused while neither monitor runs, so the trader is not told so.
    const watching = inputs.sl.on || inputs.target.on;
    if (!inputs.allPricesPresent) {
      counter.reset('account_sl');
      counter.reset('account_target');
      if (watching && !this.pausedWarningShown) {
        this.deps.notify('LTP data unavailable for some positions. SL/Target monitoring paused.', 'warning');
        this.pausedWarningShown = true;
      }
      return;
    }
    if (this.pausedWarningShown) {
      this.deps.notify('LTP data restored. SL/Target monitoring resumed.', 'success');
      this.pausedWarningShown = false;
    }
    const { sl, target, total } = inputs;
    const slCondition = sl.on && sl.value !== 0 && total <= sl.value;
    const targetCondition = target.on && target.value !== 0 && total >= target.value;
    const slFired = counter.evaluate('account_sl', slCondition, inputs.triggerTicks, total);
    const targetFired = counter.evaluate('account_target', targetCondition, inputs.triggerTicks, total);
    if (slFired) {
      this.fire(`SL HIT! MTM ${total.toFixed(2)} reached SL ${sl.value}. Exiting all positions...`, 'error');
    } else if (targetFired) {
      this.fire(`TARGET HIT! MTM ${total.toFixed(2)} reached Target ${target.value}. Exiting all positions...`, 'success');
    }
  }

  dispose(): void {
    this.deps.counter.clear();
  }

  private fire(message: string, kind: NoticeKind): void {
    this.exitRunning = true;
    this.deps.notify(message, kind);
    this.deps.exitAll();
    this.deps.resetMonitors();
    this.deps.schedule(() => {
      this.exitRunning = false;
    }, accountExitGuardMs);
  }
}

export interface RowTarget {
  text: string;
  enabled: boolean;
}

/** Checks before a per-position target is switched on; the LTP shows with two decimals. */
export function checkTargetEnable(
  valueText: string,
  ltp: number,
  position: Pick<PositionView, 'netQty' | 'strike' | 'optionType'>,
): { ok: boolean; message: string; kind: NoticeKind } {
  const value = readDecimal(valueText);
  const price = ltp > 0 ? ltp : 0;
  if (value <= 0) return { ok: false, message: 'Enter a target price first', kind: 'warning' };
  if (price <= 0) return { ok: false, message: 'LTP not available, cannot enable target', kind: 'warning' };
  if (position.netQty > 0 && value <= price) {
    return { ok: false, message: `Long position: target (${value}) must be > LTP (${price.toFixed(2)})`, kind: 'warning' };
  }
  if (position.netQty < 0 && value >= price) {
    return { ok: false, message: `Short position: target (${value}) must be < LTP (${price.toFixed(2)})`, kind: 'warning' };
  }
  return {
    ok: true,
    message: `Target monitoring enabled at ${value} for ${position.strike}${position.optionType}`,
    kind: 'info',
  };
}

export interface TargetOrder {
  orderId: string | number;
  instrumentId?: number | string;
  status?: string;
  side?: string;
}

/** The part of a cancel answer the monitor reads. */
export interface CancelAnswer {
  success?: unknown;
  message?: unknown;
}

const ENDED_STATUSES = new Set(['filled', 'rejected', 'cancelled', 'canceled']);

/** A status the broker will not trade on any more. */
export function isEndedStatus(status: string | null | undefined): boolean {
  return ENDED_STATUSES.has((status ?? '').trim().toLowerCase());
}

/**
 * An order on the closing side (a SELL against a long, a BUY against a short) still trades
 * after the exit has closed the position, and so opens the reverse one. An order of unknown
 * side is taken to be one.
 */
export function couldReversePosition(order: Pick<TargetOrder, 'side'>, netQty: number): boolean {
  const side = (order.side ?? '').toUpperCase();
  if (side !== 'BUY' && side !== 'SELL') return true;
  return netQty > 0 ? side === 'SELL' : side === 'BUY';
}

export interface TargetMonitorDeps {
  counter: TriggerCounterLike;
  notify: Notify;
  cancelOrder: (orderId: string | number) => Promise<CancelAnswer | null | undefined>;
  /** The order's status in the broker's book now; null when the book could not be read. */
  getOrderStatus: (orderId: string | number) => Promise<string | null>;
  exitPosition: (position: PositionView) => Promise<unknown>;
  removeTarget: (instrumentId: number) => void;
  sleep: (ms: number) => Promise<void>;
  schedule: Schedule;
  logError?: (...parts: unknown[]) => void;
}

export interface TargetInputs {
  targets: ReadonlyMap<number, RowTarget>;
  /** Shown positions; a target follows the open position of its instrument. */
  positions: readonly PositionView[];
  ltpOf: (instrumentId: number) => number;
  orders: readonly TargetOrder[];
  triggerTicks: number;
}

export const cancelSettleMs = 200;
export const targetExitGuardMs = 2000;

export function targetKey(instrumentId: number): string {
  return `row_target_${instrumentId}`;
}

export class TargetMonitor {
  private readonly exitsInProgress = new Set<number>();

  constructor(private readonly deps: TargetMonitorDeps) {}

  isExiting(instrumentId: number): boolean {
    return this.exitsInProgress.has(instrumentId);
  }

  evaluate(inputs: TargetInputs): void {
    const { counter } = this.deps;
    const active = [...inputs.targets].filter(([, target]) => target.enabled && readDecimal(target.text) > 0);
    if (active.length === 0) {
      counter.clear();
      return;
    }
    // One pass over the positions, not one per target: this runs on every price change.
    // A target follows the open position of its instrument, else any position of it.
    const byInstrument = new Map<number, PositionView>();
    for (const p of inputs.positions) {
      const id = Number(p.instrumentId);
      const held = byInstrument.get(id);
      if (!held || (held.netQty === 0 && p.netQty !== 0)) byInstrument.set(id, p);
    }
    const visited = new Set<string>();
    for (const [instrumentId, target] of active) {
      const key = targetKey(instrumentId);
      visited.add(key);
      if (this.exitsInProgress.has(instrumentId)) continue;
      const position = byInstrument.get(instrumentId);
      const ltp = inputs.ltpOf(instrumentId);
      if (!position || position.netQty === 0 || !(ltp > 0)) {
        counter.reset(key);
        continue;
      }
      const value = readDecimal(target.text);
      const reached = position.netQty > 0 ? ltp >= value : ltp <= value;
      if (counter.evaluate(key, reached, inputs.triggerTicks, ltp)) {
        this.exitsInProgress.add(instrumentId);
        this.deps.notify(
          `TARGET HIT! ${position.underlying} ${position.strike}${position.optionType} LTP ${ltp} hit target ${value}. Exiting...`,
          'success',
        );
        void this.runExit(position, inputs.orders);
      }
    }
    for (const [instrumentId] of inputs.targets) {
      const key = targetKey(instrumentId);
      if (!visited.has(key)) counter.reset(key);
    }
  }

  dispose(): void {
    this.deps.counter.clear();
  }

  /**
   * Pending orders go first so a resting SL-L cannot trade against the exit. Each cancel's
   * answer is read: an order the broker would not cancel is looked up in the book, and the
   * exit is not sent while one that could open the reverse position is still live there.
   */
  private async runExit(position: PositionView, orders: readonly TargetOrder[]): Promise<void> {
    const instrumentId = Number(position.instrumentId);
    const name = `${position.strike}${position.optionType}`;
    try {
      const pending = getPendingOrdersFor(orders, instrumentId);
      const stillLive: string[] = [];
      let cancelled = 0;
      for (const order of pending) {
        const answer = await this.deps.cancelOrder(order.orderId);
        if (answer?.success === true) {
          cancelled += 1;
          this.deps.notify(`Cancelled pending order ${order.orderId} for ${name}`, 'info');
          continue;
        }
        const reason = typeof answer?.message === 'string' && answer.message ? answer.message : 'no reason given';
        const status = await this.deps.getOrderStatus(order.orderId);
        if (isEndedStatus(status)) {
          this.deps.notify(`Order ${order.orderId} for ${name} was not cancelled (${reason}) but has already ended: ${status}`, 'info');
          continue;
        }
        const where = status === null ? 'could not be checked in the order book' : `is still ${status} at the broker`;
        if (couldReversePosition(order, position.netQty)) {
          stillLive.push(`${order.orderId} (${reason}; ${where})`);
        } else {
          this.deps.notify(`Order ${order.orderId} for ${name} was not cancelled (${reason}) and ${where}; it adds to the position and cannot reverse it`, 'warning');
        }
      }
      if (stillLive.length > 0) {
        this.deps.notify(
          `Target exit NOT sent for ${position.underlying} ${name}: order ${stillLive.join(', ')} could not be cancelled and would open a reverse position after the exit. Cancel it, then exit by hand.`,
          'error',
        );
        return;
      }
      if (cancelled > 0) await this.deps.sleep(cancelSettleMs);
      await this.deps.exitPosition(position);
    } catch (error) {
      (this.deps.logError ?? console.error)('Target exit error:', error);
      const message = error instanceof Error ? error.message : String(error);
      this.deps.notify(`Target exit error: ${message}`, 'error');
    } finally {
      this.deps.removeTarget(instrumentId);
      this.deps.counter.reset(targetKey(instrumentId));
      this.deps.schedule(() => {
        this.exitsInProgress.delete(instrumentId);
      }, targetExitGuardMs);
    }
  }
}
