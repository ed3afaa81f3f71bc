// Rule records: the defaults the panel edits until the trader saves, lookup and save, and
// how typed thresholds are read (text or number; 0 or not a number means the default).
import type { LegType, Rule, RuleDraft } from './types';

export const DEFAULT_DIFF_THRESHOLD = 20;
export const DEFAULT_LTP_THRESHOLD = 200;
export const DEFAULT_BUFFER_PERCENT = 30;
export const DEFAULT_MAX_ADJUSTMENTS = 5;

/** A typed number; `fallback` when the text is not a number or is 0. */
export function readSetting(value: unknown, fallback: number): number {
  const read = Number.parseFloat(String(value));
  return Number.isNaN(read) || read === 0 ? fallback : read;
}

export function getDefaultDiffRule(strategyId: string): Rule {
  return { id: 0, strategyId, type: 'ltp_diff', threshold: DEFAULT_DIFF_THRESHOLD, action: 'closer', status: 'draft', shiftBy: 1, adjustmentCount: 0 };
}

export function getDefaultLtpRule(strategyId: string, legType: LegType): Rule {
  return {
    id: 0,
    strategyId,
    type: 'ltp_check',
    legType,
    ltpThreshold: DEFAULT_LTP_THRESHOLD,
    condition: '>',
    action: 'away',
    bufferPercent: DEFAULT_BUFFER_PERCENT,
    autoRearm: false,
    status: 'draft',
    shiftBy: 1,
    adjustmentCount: 0,
  };
}

export function findDiffRule(rules: readonly Rule[], strategyId: string): Rule | undefined {
  return rules.find((rule) => rule.strategyId === strategyId && rule.type === 'ltp_diff');
}

export function findLtpRule(rules: readonly Rule[], strategyId: string, legType: LegType): Rule | undefined {
  return rules.find((rule) => rule.strategyId === strategyId && rule.type === 'ltp_check' && rule.legType === legType);
}

/** The stored rule, or the draft default the panel shows until it is saved. */
export function getDiffRule(rules: readonly Rule[], strategyId: string): Rule {
  return findDiffRule(rules, strategyId) ?? getDefaultDiffRule(strategyId);
}

export function getLtpRule(rules: readonly Rule[], strategyId: string, legType: LegType): Rule {
  return findLtpRule(rules, strategyId, legType) ?? getDefaultLtpRule(strategyId, legType);
}

export interface RuleSlot {
  type: Rule['type'];
  legType?: LegType;
}

/** The stored rule in a slot, or the default the panel shows for it. */
export function getRuleInSlot(rules: readonly Rule[], strategyId: string, slot: RuleSlot): Rule {
  return slot.type === 'ltp_diff' ? getDiffRule(rules, strategyId) : getLtpRule(rules, strategyId, slot.legType ?? 'CE');
}

function sameSlot(rule: Rule, strategyId: string, draft: RuleDraft): boolean {
  return rule.strategyId === strategyId && rule.type === draft.type && (draft.type !== 'ltp_check' || rule.legType === draft.legType);
}

/**
 * Lays the draft over the rule in the same slot (strategy, type and, for LTP checks, leg),
 * or appends it with a new id. Returns the new list and the saved rule.
 */
export function saveRuleInList(rules: readonly Rule[], strategyId: string, draft: RuleDraft, newId: number): { rules: Rule[]; rule: Rule } {
  const at = rules.findIndex((rule) => sameSlot(rule, strategyId, draft));
  if (at >= 0) {
    const { id: _ignoredId, strategyId: _ignoredStrategy, ...fields } = draft as RuleDraft & { id?: unknown; strategyId?: unknown };
    const rule = { ...rules[at]!, ...fields } as Rule;
    const next = rules.slice();
    next[at] = rule;
    return { rules: next, rule };
  }
  const { id: _ignoredId, ...fields } = draft as RuleDraft & { id?: unknown };
  // A new rule starts from the defaults the panel showed, so a single edited field is enough.
  const base = draft.type === 'ltp_diff' ? getDefaultDiffRule(strategyId) : getDefaultLtpRule(strategyId, draft.legType ?? 'CE');
  const rule = { ...base, ...fields, id: newId, strategyId, adjustmentCount: 0 } as Rule;
  return { rules: [...rules, rule], rule };
}

export const isRunning = (rule: Pick<Rule, 'status'> | undefined): boolean => rule?.status === 'active' || rule?.status === 'pending';

export function countRunningRules(rules: readonly Rule[]): number {
  let count = 0;
  for (const rule of rules) if (isRunning(rule)) count += 1;
  return count;
}
