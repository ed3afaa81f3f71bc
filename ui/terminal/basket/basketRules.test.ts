import { describe, expect, it } from 'vitest';
import { buildBasketItem, commitTypedQuantity, getBasketLot, getBasketStrikes, getOpeningQuantity, getStepRule, stepDown, stepUp } from './basketRules';
import { createBasketStore } from './basketStore';

describe('basket quantity', () => {
  const lots = getStepRule(65, true);
  const units = getStepRule(65, false);

  it.each([
    { name: '− at 130 in lots', step: stepDown, text: '130', rule: lots, to: 65 },
    { name: '− at 100 in lots', step: stepDown, text: '100', rule: lots, to: 65 },
    { name: '− at one lot stays', step: stepDown, text: '65', rule: lots, to: 65 },
    { name: '+ at 100 in lots', step: stepUp, text: '100', rule: lots, to: 130 },
    { name: '+ at 130 in lots', step: stepUp, text: '130', rule: lots, to: 195 },
    { name: '+ at 65 in units', step: stepUp, text: '65', rule: units, to: 66 },
    { name: '− at 1 in units stays', step: stepDown, text: '1', rule: units, to: 1 },
    { name: '+ from unreadable text uses the quantity', step: stepUp, text: 'abc', rule: lots, to: 195 },
  ])('$name gives $to', ({ step, text, rule, to }) => {
    expect(step(text, 130, rule)).toBe(to);
  });

  it.each([
    { text: '70', rule: lots, to: 65 },
    { text: '100', rule: lots, to: 130 },
    { text: '20', rule: lots, to: 65 },
    { text: '70', rule: units, to: 70 },
    { text: 'abc', rule: lots, to: 195 },
    { text: '0', rule: lots, to: 195 },
    { text: '-65', rule: lots, to: 195 },
    { text: '12.5', rule: units, to: 195 },
  ])('typing "$text" and committing gives $to', ({ text, rule, to }) => {
    expect(commitTypedQuantity(text, 195, rule)).toBe(to);
  });

  it.each([
    { name: "the index's own lot", lots: { NIFTY: 65, SENSEX: 20 }, index: 'SENSEX', lot: 20 },
    { name: "NIFTY's when the index has none", lots: { NIFTY: 65, SENSEX: 0 }, index: 'SENSEX', lot: 65 },
    { name: '15 when neither is usable', lots: { NIFTY: 'x' }, index: 'NIFTY', lot: 15 },
  ])('lot: $name', ({ lots: sizes, index, lot }) => {
    expect(getBasketLot(sizes, index)).toBe(lot);
  });

  it.each([
    { name: 'default rounded to lots', defaults: { NIFTY: 100 }, auto: true, to: 130 },
    { name: 'default below a lot raised to one', defaults: { NIFTY: 20 }, auto: true, to: 65 },
    { name: 'default kept in units', defaults: { NIFTY: 100 }, auto: false, to: 100 },
    { name: 'no default: one lot', defaults: {}, auto: true, to: 65 },
  ])('opening quantity: $name', ({ defaults, auto, to }) => {
    expect(getOpeningQuantity(defaults, 'NIFTY', 65, auto)).toBe(to);
  });
});

describe('basket items', () => {
  const rows = [
    { strike: 23550, ce_id: 11, pe_id: 12 },
    { strike: 23500, ce_id: 21, pe_id: 22 },
    { strike: 23600, ce_id: 31 },
  ];

  it('offers distinct strikes lowest first', () => {
    expect(getBasketStrikes([...rows, { strike: '23500' }])).toEqual([23500, 23550, 23600]);
  });

  it('builds an item from the chosen row and type, its quantity in lots', () => {
    const outcome = buildBasketItem({ rows, strike: 23500, optionType: 'PE', side: 'SELL', quantity: 100, index: 'NIFTY', lot: 65, autoAdjust: true });
    expect(outcome).toEqual({
      kind: 'item',
      item: { strike: 23500, optionType: 'PE', side: 'SELL', quantity: 130, instrumentId: 22, tradingSymbol: 'NIFTY 23500 PE', index: 'NIFTY' },
    });
  });

  it('adds nothing for a missing strike or a leg without an id', () => {
    const base = { rows, side: 'BUY' as const, quantity: 65, index: 'NIFTY', lot: 65, autoAdjust: true };
    expect(buildBasketItem({ ...base, strike: 24000, optionType: 'CE' }).kind).toBe('not-found');
    expect(buildBasketItem({ ...base, strike: 23600, optionType: 'PE' }).kind).toBe('invalid-id');
  });

  it('keeps the items after a failed send, empties the list after a successful one', async () => {
    const store = createBasketStore();
    const item = { strike: 23500, optionType: 'CE' as const, side: 'BUY' as const, quantity: 65, instrumentId: 21, tradingSymbol: 'NIFTY 23500 CE', index: 'NIFTY' };
    store.getState().add(item, 1000);
    store.getState().add({ ...item, side: 'SELL' }, 1000);
    expect(new Set(store.getState().items.map((i) => i.id)).size).toBe(2);

    await store.getState().execute(async () => ({ success: false }));
    expect(store.getState().items).toHaveLength(2);
    await store.getState().execute(async () => {
      throw new Error('network');
    });
    expect(store.getState()).toMatchObject({ sending: false });
    expect(store.getState().items).toHaveLength(2);

    let sent: readonly unknown[] = [];
    await store.getState().execute(async (items) => ((sent = items), { success: true }));
    expect(sent).toHaveLength(2);
    expect(store.getState().items).toEqual([]);
  });
});
