// The trader's risk parameters and the numbers the strategy derives from them. Stored
// parameters may come from older builds or be typed by hand, so every read here falls back
// the way the strategy defines instead of trusting the stored shape.
import { isRecord } from '../../services/fieldReading';
import type { IndexName } from './types';

export interface IndexValues {
  NIFTY: number;
  SENSEX: number;
}

export interface RiskParams {
  lots: number;
  maxTradesPerDay: number;
  maxConsecutiveFailures: number;
  slPoints: IndexValues;
  entryTolerance: IndexValues;
  slLimitBuffer: IndexValues;
  /** `tp2` is one number in parameters stored by older builds. */
  rrRatio: { tp1: number; tp2: IndexValues | number };
  tp1ExitPct: number;
  productType: string;
  strikeTolerance: number;
  preEntryRunawayRR?: number;
  dryRun: boolean;
}

export const RISK_PARAMS_KEY = 'algoRiskParams';

export function defaultRiskParams(): RiskParams {
  return {
    lots: 4,
    maxTradesPerDay: 3,
    maxConsecutiveFailures: 2,
    slPoints: { NIFTY: 15, SENSEX: 20 },
    entryTolerance: { NIFTY: 6, SENSEX: 15 },
    slLimitBuffer: { NIFTY: 5, SENSEX: 8 },
    rrRatio: { tp1: 1, tp2: { NIFTY: 8, SENSEX: 5 } },
    tp1ExitPct: 50,
    productType: 'MIS',
    strikeTolerance: 1,
    preEntryRunawayRR: 3,
    dryRun: false,
  };
}

export const STRIKE_STEP: Readonly<Record<IndexName, number>> = { NIFTY: 50, SENSEX: 100 };
// Used only when the settings carry no lot size; NIFTY's exchange lot is 65 today.
export const FALLBACK_LOT_SIZE: Readonly<Record<IndexName, number>> = { NIFTY: 65, SENSEX: 20 };

/** Prices sent to the exchange sit on the 0.05 tick; halves round upward. */
export function roundToTick(value: number): number {
  return Math.round(value * 20) / 20;
}

function positiveNumber(value: unknown): number | null {
  const read = typeof value === 'number' ? value : typeof value === 'string' ? Number.parseFloat(value) : Number.NaN;
  // A stop distance or width of zero (or below) has no meaning; such a value takes the fallback.
  return Number.isFinite(read) && read > 0 ? read : null;
}

function perIndex(group: unknown, index: IndexName, fallback: number): number {
  if (!isRecord(group)) return fallback;
  return positiveNumber(group[index]) ?? fallback;
}

export const getSlPoints = (p: RiskParams, index: IndexName) => perIndex(p.slPoints, index, 10);
export const getEntryTolerance = (p: RiskParams, index: IndexName) => perIndex(p.entryTolerance, index, 4);
export const getSlLimitBuffer = (p: RiskParams, index: IndexName) => perIndex(p.slLimitBuffer, index, 5);

export function getTp1Ratio(p: RiskParams): number {
  return positiveNumber(isRecord(p.rrRatio) ? p.rrRatio.tp1 : undefined) ?? 1;
}

export function getTp2Ratio(p: RiskParams, index: IndexName): number {
  const tp2 = isRecord(p.rrRatio) ? p.rrRatio.tp2 : undefined;
  if (isRecord(tp2)) return positiveNumber(tp2[index]) ?? 6;
  return positiveNumber(tp2) ?? 6;
}

export function getRunawayRatio(p: RiskParams): number {
  const value = p.preEntryRunawayRR;
  if (value === undefined || value === null) return 3;
  const read = Number(value);
  return Number.isFinite(read) ? read : 3;
}

const wholeNumber = (value: unknown, fallback: number) => {
  const read = Math.trunc(Number(value));
  return Number.isFinite(read) ? read : fallback;
};

export const getLots = (p: RiskParams) => wholeNumber(p.lots, 4);
export const getMaxTrades = (p: RiskParams) => wholeNumber(p.maxTradesPerDay, 3);
export const getMaxFailures = (p: RiskParams) => wholeNumber(p.maxConsecutiveFailures, 2);
export const getTp1ExitPct = (p: RiskParams) => wholeNumber(p.tp1ExitPct, 50);
export const getStrikeTolerance = (p: RiskParams) => wholeNumber(p.strikeTolerance, 1);

export interface TradeLevels {
  slTriggerPrice: number;
  slLimitPrice: number;
  tp1Price: number;
  tp2Price: number;
}

/** Stop and targets from the entry price; the limit is derived from the rounded trigger. */
export function computeLevels(entry: number, index: IndexName, p: RiskParams): TradeLevels {
  const s = getSlPoints(p, index);
  const slTriggerPrice = roundToTick(entry - s);
  return {
    slTriggerPrice,
    slLimitPrice: roundToTick(slTriggerPrice - getSlLimitBuffer(p, index)),
    tp1Price: roundToTick(entry + s * getTp1Ratio(p)),
    tp2Price: roundToTick(entry + s * getTp2Ratio(p, index)),
  };
}

/** Lays stored top-level fields over the current parameters; a stored group replaces the whole group. */
export function mergeRiskParams(current: RiskParams, fields: unknown): RiskParams {
  if (!isRecord(fields)) return current;
  return { ...current, ...(fields as Partial<RiskParams>) };
}
