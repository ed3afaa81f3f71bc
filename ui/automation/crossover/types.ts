// The records the crossover strategy keeps: per-tag and per-side scan state, trades, log.
import type { IndexName } from '../../state/tradingSettings';

export type { IndexName };
export type Side = 'CE' | 'PE';
export const SIDES: readonly Side[] = ['CE', 'PE'];
export const TAGS: readonly IndexName[] = ['NIFTY', 'SENSEX'];

export type TagPhase =
  | 'scanning'
  | 'entering'
  | 'in_position_tp1'
  | 'exiting_tp1'
  | 'in_position_tp2'
  | 'exiting_tp2'
  | 'exiting_signal'
  | 'exiting_emergency'
  | 'done';

export type TagStatus = 'idle' | 'scanning' | 'in_trade' | 'cooldown';
export type SidePhase = 'waiting_crossover' | 'waiting_reset' | 'waiting_pullback';

export type ExitReason = 'sl' | 'sl_after_tp1' | 'tp2' | 'ema_exit' | 'ema_exit_after_tp1' | 'eod' | 'eod_after_tp1';
export type TradeResult = 'SL_FULL' | 'SL_AFTER_TP1' | 'TP2' | 'EMA_EXIT' | 'EMA_EXIT_AFTER_TP1' | 'EOD' | 'EOD_AFTER_TP1';

export interface SideState {
  phase: SidePhase;
  initialConditionMet: boolean;
  liveCrossoverTime: number | null;
  crossoverTime: number | null;
  markedVwap: number | null;
  cooldownUntil: number | null;
}

export interface TradeRecord {
  side: Side;
  strike: number | null;
  entryPrice: number | null;
  exitReason: ExitReason;
  tp1Price: number | null;
  tp2Price: number | null;
  slPrice: number | null;
  slLimitPrice: number | null;
  totalQty: number;
  /** Local wall-clock time of completion, HH:MM:SS. */
  time: string;
  /** Epoch milliseconds of the entry and the completion, for replays and reports. */
  entryTime: number | null;
  exitTime: number;
  /** The option's last price when the trade completed (the fill price of a live stop-loss). */
  exitPrice: number | null;
  /** The first target's sale: its price, time and quantity (null and 0 when it did not happen). */
  tp1ExitPrice: number | null;
  tp1ExitTime: number | null;
  tp1ExitQty: number;
}

export interface TagState {
  enabled: boolean;
  status: TagStatus;
  phase: TagPhase;
  sideState: Record<Side, SideState>;
  monitoredCeInstrumentId: number | null;
  monitoredPeInstrumentId: number | null;
  monitoredCeStrike: number | null;
  monitoredPeStrike: number | null;
  ceEma9: number | null;
  peEma9: number | null;
  ceVwap: number | null;
  peVwap: number | null;
  ceLtp: number | null;
  peLtp: number | null;
  activeSide: Side | null;
  activeInstrumentId: number | null;
  activeStrike: number | null;
  markedVwap: number | null;
  entryPrice: number | null;
  entryTime: number | null;
  slTriggerPrice: number | null;
  slLimitPrice: number | null;
  tp1Price: number | null;
  tp2Price: number | null;
  tp1ExitPrice: number | null;
  tp1ExitTime: number | null;
  entryOrderIds: string[];
  slOrderIds: string[];
  exitOrderIds: string[];
  activeQty: number;
  exitedQty: number;
  totalQty: number;
  trades: TradeRecord[];
}

export type LogLevel = 'info' | 'warning' | 'error';

export interface LogEntry {
  time: string;
  message: string;
  level: LogLevel;
  id: number;
}

export function freshSideState(fields: Partial<SideState> = {}): SideState {
  return {
    phase: 'waiting_crossover',
    initialConditionMet: false,
    liveCrossoverTime: null,
    crossoverTime: null,
    markedVwap: null,
    cooldownUntil: null,
    ...fields,
  };
}

/** The trade fields as they are when no trade is open. */
export function clearedTradeFields(): Pick<
  TagState,
  | 'activeSide'
  | 'activeInstrumentId'
  | 'activeStrike'
  | 'markedVwap'
  | 'entryPrice'
  | 'entryTime'
  | 'slTriggerPrice'
  | 'slLimitPrice'
  | 'tp1Price'
  | 'tp2Price'
  | 'tp1ExitPrice'
  | 'tp1ExitTime'
  | 'entryOrderIds'
  | 'slOrderIds'
  | 'exitOrderIds'
  | 'activeQty'
  | 'exitedQty'
  | 'totalQty'
> {
  return {
    activeSide: null,
    activeInstrumentId: null,
    activeStrike: null,
    markedVwap: null,
    entryPrice: null,
    entryTime: null,
    slTriggerPrice: null,
    slLimitPrice: null,
    tp1Price: null,
    tp2Price: null,
    tp1ExitPrice: null,
    tp1ExitTime: null,
    entryOrderIds: [],
    slOrderIds: [],
    exitOrderIds: [],
    activeQty: 0,
    exitedQty: 0,
    totalQty: 0,
  };
}

export function initialTagState(): TagState {
  return {
    enabled: false,
    status: 'idle',
    phase: 'scanning',
    sideState: { CE: freshSideState(), PE: freshSideState() },
    monitoredCeInstrumentId: null,
    monitoredPeInstrumentId: null,
    monitoredCeStrike: null,
    monitoredPeStrike: null,
    ceEma9: null,
    peEma9: null,
    ceVwap: null,
    peVwap: null,
    ceLtp: null,
    peLtp: null,
    ...clearedTradeFields(),
    trades: [],
  };
}
