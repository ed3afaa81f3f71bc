// Strikes around a leg and the chain rows that give their instruments and prices.
import type { ChainRow } from '../../state/optionChainStore';
import type { Underlying } from '../../state/orderRecords';
import type { LegType, ShiftAction } from './types';

export const STRIKE_STEPS: Readonly<Record<Underlying, number>> = { NIFTY: 50, SENSEX: 100 };

export function getStrikeStep(underlying: string): number {
  return underlying === 'SENSEX' ? STRIKE_STEPS.SENSEX : STRIKE_STEPS.NIFTY;
}

/** "closer" moves towards the money: a call's strike goes down, a put's up. */
export function getNeighbourStrike(strike: number, legType: LegType, action: ShiftAction, distance: number): number {
  const towardsMoney = legType === 'CE' ? -distance : distance;
  return action === 'closer' ? strike + towardsMoney : strike - towardsMoney;
}

export function findChainRow(rows: readonly ChainRow[], strike: number): ChainRow | undefined {
  return rows.find((row) => Number(row.strike) === strike);
}

export function getLegInstrument(row: ChainRow | undefined, legType: LegType): number | null {
  const id = row ? (legType === 'CE' ? row.ce_id : row.pe_id) : undefined;
  return id === undefined || id === null || (id as unknown) === '' ? null : Number(id);
}
