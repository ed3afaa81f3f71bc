import { describe, expect, it } from 'vitest';
import { freshSideState } from '../types';
import { getCrossoverAge, getFailureTone, getOpenPnl, getPhaseLabel, getSideCounter, readFormValue, withIndexValue } from './algoPanelRules';

const NOW = 1_767_600_000_000;

describe('algo panel rules', () => {
  it.each([
    ['cooldown with 75 s left', freshSideState({ cooldownUntil: NOW + 75_000 }), { icon: '🧊', extra: '1m 15s', lit: true, tooltip: 'cooldown 75s' }],
    ['cooldown with 9 s left', freshSideState({ cooldownUntil: NOW + 9_500 }), { icon: '🧊', extra: '9s', tooltip: 'cooldown 9s' }],
    ['cooldown passed', freshSideState({ cooldownUntil: NOW - 1, initialConditionMet: true }), { icon: '○', extra: '', lit: true, tooltip: 'waiting_crossover' }],
    ['not ready', freshSideState(), { icon: '◌', lit: false }],
    ['waiting for a reset', freshSideState({ phase: 'waiting_reset' }), { icon: '⚠️', tooltip: 'waiting_reset' }],
    ['waiting for the pullback', freshSideState({ phase: 'waiting_pullback', initialConditionMet: true, crossoverTime: NOW - 42_900 }), { icon: '⏳', extra: '42s' }],
  ])('side counter: %s', (_name, state, expected) => {
    expect(getSideCounter(state, NOW)).toMatchObject(expected);
  });

  it('shows the crossover age of the first side waiting for its pullback', () => {
    const sideState = { CE: freshSideState(), PE: freshSideState({ phase: 'waiting_pullback', crossoverTime: NOW - 125_000 }) };
    expect(getCrossoverAge({ sideState }, NOW)).toBe('⏱ Crossover 2m 5s ago');
    expect(getCrossoverAge({ sideState: { CE: freshSideState(), PE: freshSideState() } }, NOW)).toBeNull();
  });

  it.each([
    ['0 into Strike Tolerance stores 0', '0', 'integer', 2, true, 0],
    ['clearing Strike Tolerance stores 2', '', 'integer', 2, true, 2],
    ['0 into Lots stores 4', '0', 'integer', 4, false, 4],
    ['25 into Lots stores 25 (the range bounds only the spin control)', '25', 'integer', 4, false, 25],
    ['a decimal field keeps its fraction', '6.5', 'decimal', 6, false, 6.5],
    ['an integer field drops a fraction', '3.7', 'integer', 3, false, 3],
  ] as const)('form: %s', (_name, text, kind, fallback, zeroAllowed, stored) => {
    expect(readFormValue(text, kind, fallback, zeroAllowed)).toBe(stored);
  });

  it('the first edit of an older single TP2 ratio stores a pair with the default for the other index', () => {
    expect(withIndexValue(7, 'SENSEX', 4, { NIFTY: 8, SENSEX: 5 })).toEqual({ NIFTY: 8, SENSEX: 4 });
    expect(withIndexValue({ NIFTY: 9, SENSEX: 5 }, 'SENSEX', 6, { NIFTY: 8, SENSEX: 5 })).toEqual({ NIFTY: 9, SENSEX: 6 });
  });

  it('labels, P&L and failure colours', () => {
    expect([getPhaseLabel('in_position_tp2'), getPhaseLabel('odd')]).toEqual(['In Trade (TP2)', 'odd']);
    expect(getOpenPnl(120.5, 123.47, 260)).toEqual({ text: '-772', profit: false });
    expect(getOpenPnl(123.47, 123.47, 260)).toEqual({ text: '+0', profit: true });
    expect([getFailureTone(0, 2), getFailureTone(1, 2), getFailureTone(2, 2)]).toEqual([null, 'amber', 'red']);
  });
});
