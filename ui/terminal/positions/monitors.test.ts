import { describe, expect, it, vi } from 'vitest';
import {
  AccountMonitor,
  checkTargetEnable,
  TargetMonitor,
  type AccountInputs,
  type CancelAnswer,
  type RowTarget,
  type TargetOrder,
  type TriggerCounterLike,
} from './monitors';
import type { PositionView } from './positionRows';
import { createTriggerCounter } from '../../state/triggerCounter';

/** A counter that fires whenever the condition holds; the counting itself is the counter's own test. */
function passThroughCounter() {
  return {
    evaluate: vi.fn((_key: string, condition: boolean) => condition),
    reset: vi.fn(),
    clear: vi.fn(),
  } satisfies TriggerCounterLike;
}

function position(overrides: Partial<PositionView> = {}): PositionView {
  return {
    instrumentId: 111,
    underlying: 'NIFTY',
    strike: 23500,
    optionType: 'CE',
    buyQty: 65,
    sellQty: 0,
    buyAvg: 100,
    sellAvg: 0,
    netQty: 65,
    ProductType: 'NRML',
    ...overrides,
  };
}

function account() {
  const counter = passThroughCounter();
  const deps = {
    counter,
    notify: vi.fn(),
    exitAll: vi.fn(),
    resetMonitors: vi.fn(),
    schedule: vi.fn(),
  };
  return { monitor: new AccountMonitor(deps), deps, counter };
}

const armed: AccountInputs = {
  hasOpenPosition: true,
  allPricesPresent: true,
  total: -4000,
  triggerTicks: 2,
  sl: { on: true, value: -5000 },
  target: { on: true, value: 8000 },
};

describe('account monitor switches', () => {
  it.each([
    ['with no open position', 'sl', true, false, '-5000', false, ['No active positions to monitor', 'warning', 'error']],
    ['without a value', 'sl', true, true, 'abc', false, ['Set SL value to enable monitoring', 'warning']],
    ['target without a value', 'target', true, true, '0', false, ['Set Target value to enable monitoring', 'warning']],
    ['with a value', 'sl', true, true, '-5000', true, ['SL monitoring enabled at -5000', 'info']],
    ['target with a value', 'target', true, true, '8000.5', true, ['Target monitoring enabled at 8000.5', 'info']],
    ['off', 'target', false, true, '8000', false, ['Target monitoring disabled', 'info']],
  ] as const)('switching %s', (_name, which, wantOn, hasOpen, text, result, notice) => {
    const { monitor, deps, counter } = account();
    expect(monitor.toggle(which, wantOn, hasOpen, text)).toBe(result);
    expect(deps.notify).toHaveBeenCalledWith(...notice);
    expect(counter.reset).toHaveBeenCalledWith(which === 'sl' ? 'account_sl' : 'account_target');
  });
});

describe('account monitor', () => {
  it('feeds both conditions with the total as tick value, SL first', () => {
    const { monitor, counter, deps } = account();
    monitor.evaluate(armed);
    expect(counter.evaluate.mock.calls).toEqual([
      ['account_sl', false, 2, -4000],
      ['account_target', false, 2, -4000],
    ]);
    expect(deps.exitAll).not.toHaveBeenCalled();
  });

  it('exits everything when the SL fires, then ignores evaluations for 1000 ms', () => {
    const { monitor, counter, deps } = account();
    monitor.evaluate({ ...armed, total: -5000 });
    expect(deps.notify).toHaveBeenCalledWith('SL HIT! MTM -5000.00 reached SL -5000. Exiting all positions...', 'error');
    expect(deps.exitAll).toHaveBeenCalledTimes(1);
    expect(deps.resetMonitors).toHaveBeenCalledTimes(1);
    expect(deps.schedule).toHaveBeenCalledWith(expect.any(Function), 1000);

    counter.evaluate.mockClear();
    monitor.evaluate({ ...armed, total: -6000 });
    expect(counter.evaluate).not.toHaveBeenCalled();
    expect(deps.exitAll).toHaveBeenCalledTimes(1);

    deps.schedule.mock.calls[0][0]();
    monitor.evaluate({ ...armed, total: -6000 });
    expect(deps.exitAll).toHaveBeenCalledTimes(2);
  });

  it('reports a target hit as a success', () => {
    const { monitor, deps } = account();
    monitor.evaluate({ ...armed, total: 8123.456 });
    expect(deps.notify).toHaveBeenCalledWith(
      'TARGET HIT! MTM 8123.46 reached Target 8000. Exiting all positions...',
      'success',
    );
  });

  it('does not watch a monitor that is off or has no value', () => {
    const { monitor, deps } = account();
    monitor.evaluate({ ...armed, total: -9000, sl: { on: false, value: -5000 }, target: { on: true, value: 0 } });
    expect(deps.exitAll).not.toHaveBeenCalled();
  });

  it('pauses once while a price is missing and resumes once when it is back', () => {
    const { monitor, deps, counter } = account();
    monitor.evaluate({ ...armed, allPricesPresent: false, total: -9000 });
    monitor.evaluate({ ...armed, allPricesPresent: false, total: -9100 });
    expect(deps.notify.mock.calls).toEqual([
      ['LTP data unavailable for some positions. SL/Target monitoring paused.', 'warning'],
    ]);
    expect(counter.evaluate).not.toHaveBeenCalled();
    expect(counter.reset).toHaveBeenCalledWith('account_sl');

    monitor.evaluate(armed);
    monitor.evaluate(armed);
    expect(deps.notify.mock.calls.slice(1)).toEqual([['LTP data restored. SL/Target monitoring resumed.', 'success']]);
  });

  it('says nothing about a pause while neither monitor is on', () => {
    const { monitor, deps } = account();
    const off = { on: false, value: 0 };
    monitor.evaluate({ ...armed, allPricesPresent: false, sl: off, target: off });
    monitor.evaluate({ ...armed, sl: off, target: off });
    expect(deps.notify).not.toHaveBeenCalled();
  });

  it('resets both keys while no position is open', () => {
    const { monitor, counter } = account();
    monitor.evaluate({ ...armed, hasOpenPosition: false, total: -9000 });
    expect(counter.evaluate).not.toHaveBeenCalled();
    expect(counter.reset.mock.calls).toEqual([['account_sl'], ['account_target']]);
  });
});

describe('per-position target checks', () => {
  it.each([
    ['', 100, 65, false, 'Enter a target price first'],
    ['105', 0, 65, false, 'LTP not available, cannot enable target'],
    ['95', 100, 65, false, 'Long position: target (95) must be > LTP (100.00)'],
    ['100', 100, 65, false, 'Long position: target (100) must be > LTP (100.00)'],
    ['105', 100, 65, true, 'Target monitoring enabled at 105 for 23500CE'],
    ['105', 100.5, -65, false, 'Short position: target (105) must be < LTP (100.50)'],
    ['90', 100, -65, true, 'Target monitoring enabled at 90 for 23500CE'],
  ])('target %s at LTP %s for net %s: %s', (text, ltp, netQty, ok, message) => {
    expect(checkTargetEnable(text, ltp, position({ netQty }))).toMatchObject({ ok, message });
  });
});

describe('per-position target monitor', () => {
  function target(
    overrides: Partial<{ orders: TargetOrder[]; positions: PositionView[]; ltp: number; cancel: CancelAnswer; bookStatus: string | null }> = {},
  ) {
    const counter = passThroughCounter();
    const events: string[] = [];
    const deps = {
      counter,
      notify: vi.fn((message: string) => events.push(message)),
      cancelOrder: vi.fn(async (id: string | number) => {
        events.push(`cancel ${id}`);
        return overrides.cancel ?? { success: true };
      }),
      getOrderStatus: vi.fn(async (id: string | number) => {
        events.push(`book ${id}`);
        return overrides.bookStatus === undefined ? 'New' : overrides.bookStatus;
      }),
      exitPosition: vi.fn(async (p: PositionView) => {
        events.push(`exit ${p.instrumentId}`);
      }),
      removeTarget: vi.fn(),
      sleep: vi.fn(async (ms: number) => {
        events.push(`sleep ${ms}`);
      }),
      schedule: vi.fn(),
      logError: vi.fn(),
    };
    const monitor = new TargetMonitor(deps);
    const targets = new Map<number, RowTarget>([[111, { text: '105', enabled: true }]]);
    const inputs = {
      targets,
      positions: overrides.positions ?? [position()],
      ltpOf: () => overrides.ltp ?? 106,
      orders: overrides.orders ?? [],
      triggerTicks: 1,
    };
    return { monitor, deps, events, inputs, counter };
  }

  it('cancels the resting SL-L order first and exits 200 ms later', async () => {
    const orders: TargetOrder[] = [
      { orderId: 9, instrumentId: 111, status: 'PendingNew' },
      { orderId: 10, instrumentId: 111, status: 'Filled' },
      { orderId: 11, instrumentId: 222, status: 'New' },
      { orderId: 12, instrumentId: 111, status: 'Trigger Pending' },
    ];
    const t = target({ orders });
    t.monitor.evaluate(t.inputs);
    expect(t.monitor.isExiting(111)).toBe(true);
    await vi.waitFor(() => expect(t.deps.removeTarget).toHaveBeenCalledWith(111));
    expect(t.events).toEqual([
      'TARGET HIT! NIFTY 23500CE LTP 106 hit target 105. Exiting...',
      'cancel 9',
      'Cancelled pending order 9 for 23500CE',
      'cancel 12',
      'Cancelled pending order 12 for 23500CE',
      'sleep 200',
      'exit 111',
    ]);
    expect(t.deps.schedule).toHaveBeenCalledWith(expect.any(Function), 2000);
  });

  describe('a cancel the broker refuses', () => {
    const slL: TargetOrder = { orderId: 9, instrumentId: 111, status: 'Trigger Pending', side: 'SELL' };
    const refused = { success: false, message: 'Order not found' };

    it('with the SL-L still open at the broker: no exit, and the trader is told plainly', async () => {
      const t = target({ orders: [slL], cancel: refused, bookStatus: 'Trigger Pending' });
      t.monitor.evaluate(t.inputs);
      await vi.waitFor(() => expect(t.deps.removeTarget).toHaveBeenCalledWith(111));
      expect(t.deps.exitPosition).not.toHaveBeenCalled();
      expect(t.events.slice(1)).toEqual([
        'cancel 9',
        'book 9',
        'Target exit NOT sent for NIFTY 23500CE: order 9 (Order not found; is still Trigger Pending at the broker) could not be cancelled and would open a reverse position after the exit. Cancel it, then exit by hand.',
      ]);
      expect(t.deps.notify).toHaveBeenLastCalledWith(expect.any(String), 'error');
      expect(t.events.some((line) => line.startsWith('Cancelled pending order'))).toBe(false);
    });

    it.each<[string, Partial<{ bookStatus: string | null; orders: TargetOrder[] }>, boolean]>([
      ['an order that already filled does not hold the exit', { bookStatus: 'Filled' }, true],
      ['a book that cannot be read holds it', { bookStatus: null }, false],
      ['an order of unknown side holds it', { orders: [{ ...slL, side: undefined }] }, false],
      ['a BUY that only adds to the long does not hold it', { orders: [{ ...slL, side: 'BUY' }] }, true],
    ])('%s', async (_name, overrides, exits) => {
      const t = target({ orders: [slL], cancel: refused, ...overrides });
      t.monitor.evaluate(t.inputs);
      await vi.waitFor(() => expect(t.deps.removeTarget).toHaveBeenCalledWith(111));
      expect(t.deps.exitPosition).toHaveBeenCalledTimes(exits ? 1 : 0);
      // Nothing was cancelled, so nothing waits for a cancel to settle.
      expect(t.deps.sleep).not.toHaveBeenCalled();
    });
  });

  it('skips the target while its exit runs and releases it 2000 ms later', async () => {
    const t = target();
    t.monitor.evaluate(t.inputs);
    await vi.waitFor(() => expect(t.deps.schedule).toHaveBeenCalled());
    t.monitor.evaluate(t.inputs);
    expect(t.deps.exitPosition).toHaveBeenCalledTimes(1);
    t.deps.schedule.mock.calls[0][0]();
    expect(t.monitor.isExiting(111)).toBe(false);
  });

  it('exits without waiting when nothing is pending, and reports a failed exit', async () => {
    const t = target();
    t.deps.exitPosition.mockRejectedValueOnce(new Error('socket closed'));
    t.monitor.evaluate(t.inputs);
    await vi.waitFor(() => expect(t.deps.removeTarget).toHaveBeenCalled());
    expect(t.deps.sleep).not.toHaveBeenCalled();
    expect(t.deps.notify).toHaveBeenLastCalledWith('Target exit error: socket closed', 'error');
  });

  it.each([
    ['a short whose LTP is above the target', { positions: [position({ netQty: -65 })], ltp: 106 }],
    ['a long below the target', { ltp: 104 }],
  ])('does not fire for %s', (_name, overrides) => {
    const t = target(overrides);
    t.monitor.evaluate(t.inputs);
    expect(t.counter.evaluate).toHaveBeenCalledWith('row_target_111', false, 1, overrides.ltp);
    expect(t.deps.notify).not.toHaveBeenCalled();
  });

  it.each([
    ['closed', { positions: [position({ netQty: 0 })] }],
    ['gone', { positions: [] }],
    ['unpriced', { ltp: 0 }],
  ])('resets the key of a %s position', (_name, overrides) => {
    const t = target(overrides);
    t.monitor.evaluate(t.inputs);
    expect(t.counter.evaluate).not.toHaveBeenCalled();
    expect(t.counter.reset).toHaveBeenCalledWith('row_target_111');
  });

  it('clears the counter when no target is active and resets targets that are off', () => {
    const t = target();
    t.monitor.evaluate({ ...t.inputs, targets: new Map([[111, { text: '105', enabled: false }]]) });
    expect(t.counter.clear).toHaveBeenCalled();
    t.monitor.evaluate({
      ...t.inputs,
      targets: new Map([
        [111, { text: '105', enabled: true }],
        [222, { text: '50', enabled: false }],
      ]),
    });
    expect(t.counter.reset).toHaveBeenCalledWith('row_target_222');
  });
});

describe('account monitor with the trigger confirmation counter', () => {
  it('exits all once the total stayed at or below the SL on triggerTicks distinct totals', () => {
    const deps = { counter: createTriggerCounter(), notify: vi.fn(), exitAll: vi.fn(), resetMonitors: vi.fn(), schedule: vi.fn() };
    const monitor = new AccountMonitor(deps);
    const at = (total: number) => monitor.evaluate({ ...armed, triggerTicks: 3, total });
    at(-5000);
    at(-5000);
    at(-5100);
    expect(deps.exitAll).not.toHaveBeenCalled();
    at(-4900);
    at(-5200);
    at(-5300);
    expect(deps.exitAll).not.toHaveBeenCalled();
    at(-5400);
    expect(deps.exitAll).toHaveBeenCalledTimes(1);
  });

  it('starts counting from zero after a pause for a missing price', () => {
    const deps = { counter: createTriggerCounter(), notify: vi.fn(), exitAll: vi.fn(), resetMonitors: vi.fn(), schedule: vi.fn() };
    const monitor = new AccountMonitor(deps);
    monitor.evaluate({ ...armed, total: -5100 });
    monitor.evaluate({ ...armed, total: -5200, allPricesPresent: false });
    monitor.evaluate({ ...armed, total: -5300 });
    expect(deps.exitAll).not.toHaveBeenCalled();
    monitor.evaluate({ ...armed, total: -5400 });
    expect(deps.exitAll).toHaveBeenCalledTimes(1);
  });
});
