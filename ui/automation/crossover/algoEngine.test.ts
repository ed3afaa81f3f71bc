import { describe, expect, it } from 'vitest';
import type { TickResult } from './candleEmaTracker';
import { freshSideState } from './types';
import { DAY, ist, makeEngine, settle } from './testSupport';

const tickResult = (ltp: number, ema = 110, vwap = 100): TickResult => ({ timestamp: 0, ema, vwap, ltp, closedSnapshot: null });

async function started(options: Parameters<typeof makeEngine>[0] = {}) {
  const t = makeEngine(options);
  await t.engine.startTag('NIFTY');
  return t;
}

describe('starting a tag', () => {
  it('watches the ITM+2 strikes of the front expiry and asks four days of history', async () => {
    const t = await started();
    expect(t.store.getState().tags.NIFTY).toMatchObject({
      enabled: true,
      status: 'scanning',
      monitoredCeStrike: 23400,
      monitoredPeStrike: 23600,
      monitoredCeInstrumentId: 234001,
      monitoredPeInstrumentId: 236002,
    });
    expect(t.fetchOhlc).toHaveBeenCalledWith(234001, '2026-01-01', DAY);
    expect(t.logs()).toContain('📍 NIFTY ITM+2: CE 23400 (ID:234001) | PE 23600 (ID:236002)');
  });

  it.each([
    ['no ATM strike', (t: ReturnType<typeof makeEngine>) => (t.chain.atmNiftyStrike = null), 'ATM strike not available for NIFTY'],
    ['no chain', (t: ReturnType<typeof makeEngine>) => (t.chain.niftyOptionChains = {}), 'Option chain not loaded for NIFTY'],
    ['a missing call', (t: ReturnType<typeof makeEngine>) => (t.chain.atmNiftyStrike = 23050), 'CE strike 22950 not found in NIFTY chain'],
    ['a missing put', (t: ReturnType<typeof makeEngine>) => (t.chain.atmNiftyStrike = 23950), 'PE strike 24050 not found in NIFTY chain'],
  ])('stops the tag on %s', async (_name, spoil, message) => {
    const t = makeEngine();
    spoil(t);
    await t.engine.startTag('NIFTY');
    expect(t.logs()).toContain(`❌ NIFTY failed to initialize: ${message}`);
    expect(t.store.getState().tags.NIFTY.enabled).toBe(false);
  });

  it.each([
    ['EMA under VWAP: ready', 95, 100, { phase: 'waiting_crossover', initialConditionMet: true }],
    ['EMA over VWAP: a stale crossover waits for a reset', 105, 100, { phase: 'waiting_reset', initialConditionMet: false }],
    ['no VWAP in history: accumulates', 95, null, { phase: 'waiting_crossover', initialConditionMet: false }],
  ])('classifies each side from its seed: %s', async (_name, close, vwap, expected) => {
    const t = makeEngine();
    const now = t.clock.now();
    t.fetchOhlc.mockImplementation(async () => ({
      success: true,
      data: Array.from({ length: 12 }, (_, k) => ({ timestamp: now - (20 - k) * 60_000, open: close, high: close, low: close, close, vwap })),
    }));
    await t.engine.startTag('NIFTY');
    expect(t.store.getState().tags.NIFTY.sideState.CE).toMatchObject(expected);
    expect(t.store.getState().tags.NIFTY.ceEma9).toBeCloseTo(close, 6);
  });
});

describe('touchlines', () => {
  it.each([
    ['timestamp is used as it is, however far from the clock', { timestamp: 1_600_000_000_000, exchange_timestamp: 1 }, 1_600_000_000_000],
    ['exchange_timestamp in seconds', { exchange_timestamp: 1_767_587_400 }, 1_767_587_400_000],
    ['exchange_timestamp in milliseconds', { exchange_timestamp: 1_767_587_400_123 }, 1_767_587_400_123],
    ['exchange_timestamp more than a day off: the local clock', { exchange_timestamp: 1_700_000_000 }, 'now'],
    ['no time at all: the local clock', {}, 'now'],
  ])('buckets by %s', async (_name, fields, expected) => {
    const t = await started();
    t.touch({ exchange_instrument_id: 234001, last_traded_price: 100, average_traded_price: 100, ...fields });
    const bucket = t.engine.tracker('NIFTY', 'CE').currentCandle?.timestamp;
    const time = expected === 'now' ? t.clock.now() : Number(expected);
    expect(bucket).toBe(Math.floor(time / 60_000) * 60_000);
  });

  it('writes live values into the tag and ignores options that are not watched or tags that are off', async () => {
    const t = await started();
    t.touch({ exchange_instrument_id: 999, last_traded_price: 50, timestamp: t.clock.now() });
    t.touch({ exchange_instrument_id: 236002, last_traded_price: 80, average_traded_price: 85, timestamp: t.clock.now() });
    await settle();
    expect(t.store.getState().tags.NIFTY).toMatchObject({ peLtp: 80, peVwap: 85, peEma9: null, ceLtp: null });
    t.engine.stopTag('NIFTY');
    expect(t.engine.isMonitored(236002)).toBe(false);
  });
});

describe('pullback zone (marked VWAP 100.00, NIFTY defaults)', () => {
  it.each([
    [100.0, 'enters'],
    [106.0, 'enters'],
    [106.05, 'waits'],
    [145.0, 'waits'],
    [145.05, 'drops to waiting_reset'],
    [99.95, 'waits'],
  ])('LTP %s %s', async (ltp, outcome) => {
    const t = await started({ risk: { dryRun: true } });
    t.engine._writeLive('NIFTY', 'CE', 110, 100, ltp);
    t.store.getState().updateSideState('NIFTY', 'CE', { phase: 'waiting_pullback', markedVwap: 100, crossoverTime: t.clock.now() - 60_000 });
    t.engine._phaseWaitingPullback('NIFTY', 'CE', tickResult(ltp));
    const tag = t.store.getState().tags.NIFTY;
    if (outcome === 'enters') expect(tag).toMatchObject({ status: 'in_trade', activeSide: 'CE', entryPrice: ltp, activeStrike: 23400 });
    else expect(tag.status).toBe('scanning');
    if (outcome === 'waits') expect(tag.sideState.CE.phase).toBe('waiting_pullback');
    if (outcome === 'drops to waiting_reset') expect(tag.sideState.CE.phase).toBe('waiting_reset');
  });

  it('holds an entry in the zone while the feed is stale, logs it once, and enters once live', async () => {
    let live = false;
    const t = await started({ risk: { dryRun: true }, pricesLive: () => live });
    t.engine._writeLive('NIFTY', 'CE', 110, 100, 103);
    t.store.getState().updateSideState('NIFTY', 'CE', { phase: 'waiting_pullback', markedVwap: 100, crossoverTime: t.clock.now() - 60_000 });
    t.engine._phaseWaitingPullback('NIFTY', 'CE', tickResult(103));
    t.engine._phaseWaitingPullback('NIFTY', 'CE', tickResult(103));
    expect(t.store.getState().tags.NIFTY.status).toBe('scanning');
    expect(t.store.getState().tags.NIFTY.sideState.CE.phase).toBe('waiting_pullback');
    expect(t.logs().filter((line) => line.startsWith('⏸ Entries held'))).toHaveLength(1);
    live = true;
    t.engine._phaseWaitingPullback('NIFTY', 'CE', tickResult(103));
    expect(t.store.getState().tags.NIFTY).toMatchObject({ status: 'in_trade', activeSide: 'CE', entryPrice: 103 });
  });

  it('drops the setup when the live EMA is not above the VWAP as the price comes into the zone', async () => {
    const t = await started({ risk: { dryRun: true } });
    t.store.getState().updateSideState('NIFTY', 'CE', { phase: 'waiting_pullback', markedVwap: 100, crossoverTime: t.clock.now() });
    t.engine._phaseWaitingPullback('NIFTY', 'CE', tickResult(103, 100, 100));
    expect(t.store.getState().tags.NIFTY.sideState.CE).toEqual(freshSideState());
  });
});

describe('closed candles', () => {
  const snapshot = (ema: number, vwap: number, close: number) => ({ timestamp: 0, ema, vwap, candle: { timestamp: 0, open: close, high: close, low: close, close, vwap } });

  it('a crossover candle closing under its VWAP resets the side; the next crossover counts only after EMA went below again', async () => {
    const t = await started();
    t.store.getState().updateSideState('NIFTY', 'CE', { initialConditionMet: true });
    t.engine._processClosedCandle('NIFTY', 'CE', snapshot(101, 100, 99));
    expect(t.store.getState().tags.NIFTY.sideState.CE).toEqual(freshSideState());
    t.engine._processClosedCandle('NIFTY', 'CE', snapshot(102, 100, 103));
    expect(t.store.getState().tags.NIFTY.sideState.CE.phase).toBe('waiting_crossover');
    t.engine._processClosedCandle('NIFTY', 'CE', snapshot(99, 100, 98));
    t.engine._processClosedCandle('NIFTY', 'CE', snapshot(101, 100, 103));
    expect(t.store.getState().tags.NIFTY.sideState.CE).toMatchObject({ phase: 'waiting_pullback', markedVwap: 100, crossoverTime: t.clock.now() });
  });

  it('during a cooldown the scan moves on closed candles but the side does not enter until it has passed', async () => {
    const t = await started({ risk: { dryRun: true } });
    const now = t.clock.now();
    t.store.getState().updateSideState('NIFTY', 'CE', { initialConditionMet: true, cooldownUntil: now + 60_000 });
    t.engine._writeLive('NIFTY', 'CE', 110, 100, 103);
    t.engine._processStateMachine('NIFTY', 'CE', { timestamp: now, ema: 110, vwap: 100, ltp: 103, closedSnapshot: snapshot(105, 100, 104) });
    expect(t.store.getState().tags.NIFTY.sideState.CE.phase).toBe('waiting_pullback');
    t.engine._processStateMachine('NIFTY', 'CE', tickResult(103));
    expect(t.store.getState().tags.NIFTY.status).toBe('scanning');
    t.clock.advanceTo(now + 60_000);
    t.engine._processStateMachine('NIFTY', 'CE', tickResult(103));
    expect(t.store.getState().tags.NIFTY).toMatchObject({ status: 'in_trade', entryPrice: 103 });
  });
});

describe('entry gate', () => {
  it.each([
    ['09:14:59', false],
    ['09:15:00', true],
    ['15:15:59', true],
    ['15:16:00', false],
  ])('at %s India time is open: %s', (time, open) => {
    const t = makeEngine({ now: ist(DAY, time) });
    expect(t.store.getState().canEnterTrade('NIFTY')).toBe(open);
  });

  it('after a NIFTY trade, SENSEX waits while NIFTY has an entry-ready side, and enters once it has none', async () => {
    const t = makeEngine({ risk: { dryRun: true } });
    await t.engine.startTag('NIFTY');
    await t.engine.startTag('SENSEX');
    const now = t.clock.now();
    // A completed NIFTY trade gives NIFTY the priority.
    t.store.getState().updateTag('NIFTY', { activeSide: 'PE', activeStrike: 23600, status: 'in_trade', activeQty: 260 });
    t.engine._handleTradeComplete('NIFTY', 'eod');
    expect(t.engine.entryPriorityIndex).toBe('NIFTY');
    t.engine._writeLive('NIFTY', 'CE', 110, 100, 103);
    t.store.getState().updateSideState('NIFTY', 'CE', { phase: 'waiting_pullback', markedVwap: 100, crossoverTime: now });
    t.engine._writeLive('SENSEX', 'PE', 220, 200, 205);
    t.store.getState().updateSideState('SENSEX', 'PE', { phase: 'waiting_pullback', markedVwap: 200, crossoverTime: now });
    t.engine._phaseWaitingPullback('SENSEX', 'PE', tickResult(205, 220, 200));
    expect(t.store.getState().tags.SENSEX.status).toBe('scanning');
    t.engine._writeLive('NIFTY', 'CE', 110, 100, 120);
    t.engine._phaseWaitingPullback('SENSEX', 'PE', tickResult(205, 220, 200));
    expect(t.store.getState().tags.SENSEX).toMatchObject({ status: 'in_trade', activeSide: 'PE', entryPrice: 205 });
  });
});

describe('strike drift', () => {
  it.each([
    ['ATM 23450: the call is less in the money and is re-chosen; the put is within tolerance', 23450, 23350, 23600],
    ['ATM 23600: both are two steps off and are re-chosen', 23600, 23500, 23700],
    ['ATM 23500: nothing moves', 23500, 23400, 23600],
  ])('%s', async (_name, atm, ce, pe) => {
    const t = await started();
    t.chain.atmNiftyStrike = atm;
    t.touch({ exchange_instrument_id: 234001, last_traded_price: 100, average_traded_price: 100, timestamp: t.clock.now() });
    await settle();
    const tag = t.store.getState().tags.NIFTY;
    expect([tag.monitoredCeStrike, tag.monitoredPeStrike]).toEqual([ce, pe]);
    expect(t.engine.isMonitored(ce * 10 + 1)).toBe(true);
    expect(t.engine.isMonitored(pe * 10 + 2)).toBe(true);
  });

  it('keeps a side that waits for its pullback, and checks nothing while in trade', async () => {
    const t = await started();
    t.chain.atmNiftyStrike = 23600;
    t.store.getState().updateSideState('NIFTY', 'CE', { phase: 'waiting_pullback', markedVwap: 100, crossoverTime: t.clock.now() });
    t.engine._checkAtmShift('NIFTY');
    await settle();
    expect(t.store.getState().tags.NIFTY).toMatchObject({ monitoredCeStrike: 23400, monitoredPeStrike: 23700 });
    expect(t.logs()).toContain('🚫 NIFTY CE: Strike drift detected but blocked — side is waiting for pullback entry.');
    t.chain.atmNiftyStrike = 23800;
    t.store.getState().updateTag('NIFTY', { status: 'in_trade' });
    t.engine._checkAtmShift('NIFTY');
    await settle();
    expect(t.store.getState().tags.NIFTY.monitoredPeStrike).toBe(23700);
  });
});

describe('reset of the day', () => {
  it('re-chooses and seeds the strikes of a running tag, so its state matches what the engine watches', async () => {
    const t = await started();
    t.chain.atmNiftyStrike = 23700;
    await t.engine.resetAll();
    const tag = t.store.getState().tags.NIFTY;
    expect(tag).toMatchObject({ enabled: true, status: 'scanning', monitoredCeStrike: 23600, monitoredPeStrike: 23800 });
    expect(t.engine.isMonitored(234001)).toBe(false);
    expect(t.engine.isMonitored(236001)).toBe(true);
    expect(t.store.getState().tags.SENSEX.monitoredCeStrike).toBeNull();
  });
});
