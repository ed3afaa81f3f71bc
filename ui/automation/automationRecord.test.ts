import { describe, expect, it } from 'vitest';
import { createDraft, getStatusText, getTriggerTime, stepQuantity, type Automation } from './automationRecord';

const at = (h: number, m: number, s: number, dayOffset = 0) => new Date(2026, 11, 15 + dayOffset, h, m, s).getTime();

describe('trigger time of a stored row', () => {
  it.each<{ name: string; row: Partial<Automation>; now: number; expected: number }>([
    { name: 'stored milliseconds win', row: { triggeredAtMs: 1234, triggeredAt: '09:20:00' }, now: at(10, 0, 0), expected: 1234 },
    { name: 'a number in the clock field', row: { triggeredAtMs: null, triggeredAt: 5678 }, now: at(10, 0, 0), expected: 5678 },
    { name: 'a clock text earlier today', row: { triggeredAt: '09:20:00' }, now: at(9, 21, 0), expected: at(9, 20, 0) },
    { name: 'a clock text a minute ahead is yesterday’s', row: { triggeredAt: '09:20:00' }, now: at(9, 19, 0), expected: at(9, 20, 0, -1) },
    { name: 'a clock text a few seconds ahead stays today', row: { triggeredAt: '09:20:00' }, now: at(9, 19, 30), expected: at(9, 20, 0) },
    { name: 'too few parts is now', row: { triggeredAt: '09:20' }, now: at(10, 0, 0), expected: at(10, 0, 0) },
    { name: 'not numbers is now', row: { triggeredAt: 'aa:bb:cc' }, now: at(10, 0, 0), expected: at(10, 0, 0) },
  ])('$name', ({ row, now, expected }) => {
    expect(getTriggerTime(row, now)).toBe(expected);
  });
});

describe('status text', () => {
  const base = { ...createDraft(1, 'NIFTY', 65), status: 'active' as const, triggerPrice: '120.5' };
  it.each<{ row: Partial<Automation>; text: string; tone: string }>([
    { row: { status: 'draft', orderFailed: true }, text: 'Draft', tone: 'draft' },
    { row: { status: 'paused', orderFailed: true, failReason: '' }, text: 'Failed: Order rejected', tone: 'failed' },
    { row: { status: 'completed', completed: true, exitPrice: 87.456, exitReason: 'Stop Loss' }, text: 'Done @ 87.46 (Stop Loss)', tone: 'completed' },
    { row: { status: 'paused' }, text: 'Paused', tone: 'paused' },
    { row: { status: 'pending_order', orderId: 'A' }, text: 'Order pending', tone: 'pending' },
    { row: { status: 'pending_order', totalOrders: 0, orderIds: ['A', 'B', 'C'] }, text: 'Order pending (3 legs)', tone: 'pending' },
    { row: { triggered: true, fillPrice: 100, orderSide: 'SELL', stopLoss: 10, target: 20 }, text: 'Monitoring: SL:110.0 TGT:80.0', tone: 'monitoring' },
    { row: { triggered: true, fillPrice: 100, stopLoss: 0, target: '15' }, text: 'Monitoring: TGT:115.0', tone: 'monitoring' },
    { row: { condition: 'price_equals' }, text: 'Waiting: LTP = 120.5', tone: 'waiting' },
    { row: { condition: 'price_below' }, text: 'Waiting: LTP < 120.5', tone: 'waiting' },
  ])('$text', ({ row, text, tone }) => {
    expect(getStatusText({ ...base, ...row })).toEqual({ text, tone });
  });
});

describe('quantity keys', () => {
  it.each<[quantity: string | number, lot: number, direction: 1 | -1, expected: number]>([
    [65, 65, 1, 130],
    ['130', 65, -1, 65],
    [65, 65, -1, 65],
    ['', 20, -1, 20],
    ['abc', 20, 1, 20],
  ])('%s with lot %s, key %s gives %s', (quantity, lot, direction, expected) => {
    expect(stepQuantity(quantity, lot, direction)).toBe(expected);
  });
});
