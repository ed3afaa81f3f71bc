// Records of the non-directional manager. Strategies are rebuilt from the positions at every
// change and never stored; rules, manual groupings and the move-hedges flags are stored.
import type { PositionRecord, Underlying } from '../../state/orderRecords';

export type LegType = 'CE' | 'PE';
export type ShiftAction = 'closer' | 'away';
export type RuleStatus = 'draft' | 'active' | 'pending' | 'stopped';
export type RuleCondition = '>' | '<';
export type LogType = 'info' | 'success' | 'warning' | 'error';

/** The fields of a position the manager reads. */
export type NdPosition = Pick<
  PositionRecord,
  'instrumentId' | 'underlying' | 'strike' | 'optionType' | 'buyQty' | 'sellQty' | 'buyAvg' | 'sellAvg' | 'netQty' | 'ProductType'
>;

export interface Strategy {
  id: string;
  type: string;
  isManual: boolean;
  name?: string;
  underlying: Underlying;
  strike: number;
  ce: NdPosition | null;
  pe: NdPosition | null;
  ceHedges: NdPosition[];
  peHedges: NdPosition[];
}

export interface ManualStrategy {
  id: string;
  name: string;
  legIds: Array<number | string>;
  isManual: true;
}

export interface Rule {
  id: number;
  strategyId: string;
  type: 'ltp_diff' | 'ltp_check';
  legType?: LegType;
  threshold?: number | string;
  ltpThreshold?: number | string;
  condition?: RuleCondition;
  action?: ShiftAction;
  bufferPercent?: number | string;
  autoRearm?: boolean;
  status: RuleStatus;
  shiftBy?: number;
  adjustmentCount?: number;
  lastTriggered?: number;
  limitEnabled?: boolean;
  maxAdjustments?: number;
}

/** What the panel hands to "save rule": the editable fields, laid over the stored rule. */
export type RuleDraft = Partial<Omit<Rule, 'id' | 'strategyId'>> & Pick<Rule, 'type'>;

export interface LogEntry {
  id: number;
  time: string;
  message: string;
  type: LogType;
}

export type MoveHedgesMap = Record<string, boolean>;

export const moveHedgesKey = (strategyId: string, legType: LegType): string => `${strategyId}_${legType}`;
