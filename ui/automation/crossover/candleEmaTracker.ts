// One-minute candles of one option and the 9-period EMA of their closes. A candle closes
// when the first tick of a later minute arrives, so a tick costs one candle update and,
// at most, one EMA step.

export interface Candle {
  timestamp: number;
  open: number;
  high: number;
  low: number;
  close: number;
  vwap: number | null;
}

export interface ClosedSnapshot {
  timestamp: number;
  candle: Candle;
  ema: number;
  vwap: number | null;
}

export interface TickResult {
  timestamp: number;
  ema: number | null;
  vwap: number | null;
  ltp: number | null;
  closedSnapshot: ClosedSnapshot | null;
}

export const EMA_PERIOD = 9;
const MINUTE_MS = 60_000;

export const minuteOf = (epochMs: number) => Math.floor(epochMs / MINUTE_MS) * MINUTE_MS;

/** Plain average of the first `period` closes, then close × k + EMA × (1 − k) for each later one. */
export function fullEma(candles: readonly Candle[], period = EMA_PERIOD): number | null {
  if (candles.length < period) return null;
  const k = 2 / (period + 1);
  let ema = 0;
  for (let i = 0; i < period; i += 1) ema += candles[i].close;
  ema /= period;
  for (let i = period; i < candles.length; i += 1) ema = candles[i].close * k + ema * (1 - k);
  return ema;
}

export class CandleEmaTracker {
  readonly period: number;
  readonly multiplier: number;
  candles: Candle[] = [];
  currentCandle: Candle | null = null;
  closedEma: number | null = null;
  vwapValue: number | null = null;
  ltpValue: number | null = null;
  lastClosedSnapshot: ClosedSnapshot | null = null;

  constructor(
    private readonly now: () => number,
    period = EMA_PERIOD,
  ) {
    this.period = period;
    this.multiplier = 2 / (period + 1);
  }

  /** History, oldest first. A last candle of the current minute keeps forming with live ticks. */
  seedCandles(list: readonly Candle[]): void {
    if (list.length === 0) return;
    const last = list[list.length - 1];
    if (last.timestamp === minuteOf(this.now())) {
      this.currentCandle = { ...last };
      this.candles = list.slice(0, -1).map((c) => ({ ...c }));
    } else {
      this.currentCandle = null;
      this.candles = list.map((c) => ({ ...c }));
    }
    this.closedEma = fullEma(this.candles, this.period);
    const closed = this.candles[this.candles.length - 1];
    this.lastClosedSnapshot =
      closed && this.closedEma !== null ? { timestamp: closed.timestamp, candle: { ...closed }, ema: this.closedEma, vwap: closed.vwap ?? null } : null;
  }

  onTick(price: number, averagePrice: number, time: number = this.now()): TickResult | null {
    if (!(price > 0)) return null;
    this.ltpValue = price;
    const atp = averagePrice > 0 ? averagePrice : 0;
    if (atp > 0) this.vwapValue = atp;
    const minute = minuteOf(time);
    let snapshot: ClosedSnapshot | null = null;
    const current = this.currentCandle;
    if (current && current.timestamp === minute) {
      if (price > current.high) current.high = price;
      if (price < current.low) current.low = price;
      current.close = price;
      if (atp > 0) current.vwap = atp;
    } else {
      if (current) {
        this.candles.push(current);
        if (this.closedEma === null) {
          if (this.candles.length >= this.period) this.closedEma = fullEma(this.candles, this.period);
        } else {
          this.closedEma = current.close * this.multiplier + this.closedEma * (1 - this.multiplier);
        }
        if (this.closedEma !== null) {
          snapshot = { timestamp: current.timestamp, candle: { ...current }, ema: this.closedEma, vwap: current.vwap ?? this.vwapValue };
          this.lastClosedSnapshot = snapshot;
        }
      }
      this.currentCandle = { timestamp: minute, open: price, high: price, low: price, close: price, vwap: atp > 0 ? atp : null };
    }
    return {
      timestamp: time,
      ema: this.closedEma === null ? null : price * this.multiplier + this.closedEma * (1 - this.multiplier),
      vwap: this.vwapValue,
      ltp: this.ltpValue,
      closedSnapshot: snapshot,
    };
  }

  reset(): void {
    this.candles = [];
    this.currentCandle = null;
    this.closedEma = null;
    this.vwapValue = null;
    this.ltpValue = null;
    this.lastClosedSnapshot = null;
  }
}
