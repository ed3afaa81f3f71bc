import { describe, expect, it } from 'vitest';
import { createTriggerCounter } from './triggerCounter';

type Step = [condition: boolean, tick: number | undefined];

describe('trigger confirmation counter', () => {
  it.each<{ name: string; required: unknown; steps: Step[]; fires: boolean[] }>([
    { name: 'a repeated tick does not confirm twice', required: 3, steps: [[true, 10], [true, 10], [true, 11], [true, 12]], fires: [false, false, false, true] },
    { name: 'a false condition starts again', required: 3, steps: [[true, 10], [true, 11], [false, 12], [true, 13], [true, 14], [true, 15]], fires: [false, false, false, false, false, true] },
    { name: 'after firing it needs fresh ticks', required: 2, steps: [[true, 1], [true, 2], [true, 3], [true, 4]], fires: [false, true, false, true] },
    { name: 'no tick value counts every call', required: 2, steps: [[true, undefined], [true, undefined]], fires: [false, true] },
    { name: 'a required value that is not a positive integer means 1', required: 'x', steps: [[true, 5], [true, 6]], fires: [true, true] },
    // Firing forgets the remembered tick, so the very same tick may confirm the next round.
    { name: 'firing forgets the last tick', required: 1, steps: [[true, 5], [true, 5]], fires: [true, true] },
    { name: 'required 0 means 1', required: 0, steps: [[true, 1]], fires: [true] },
  ])('$name', ({ required, steps, fires }) => {
    const counter = createTriggerCounter();
    expect(steps.map(([condition, tick]) => counter.evaluate('k', condition, required, tick))).toEqual(fires);
  });

  it('keeps keys apart and supports reset, clear and count', () => {
    const counter = createTriggerCounter();
    counter.evaluate('a', true, 5, 1);
    counter.evaluate('a', true, 5, 2);
    counter.evaluate('b', true, 5, 1);
    expect([counter.count('a'), counter.count('b'), counter.count('c')]).toEqual([2, 1, 0]);
    counter.reset('a');
    expect(counter.count('a')).toBe(0);
    expect(counter.evaluate('a', true, 5, 2)).toBe(false);
    expect(counter.count('a')).toBe(1);
    counter.clear();
    expect(counter.count('b')).toBe(0);
  });
});
