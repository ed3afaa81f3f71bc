import { describe, expect, it } from 'vitest';
import { createDrawTurns } from './drawTurns';

function setUp() {
  let frames: Array<() => void> = [];
  const drawn: string[] = [];
  const turns = createDrawTurns({ requestFrame: (run) => void frames.push(run) });
  /** Runs one animation frame; returns what was drawn in it. */
  const frame = () => {
    const due = frames;
    frames = [];
    const before = drawn.length;
    due.forEach((run) => run());
    return drawn.slice(before);
  };
  return { turns, drawn, frame, pending: () => frames.length };
}

describe('chart draw turns', () => {
  it('draws one chart per frame, in the order they asked, each with its newest option', () => {
    const { turns, drawn, frame } = setUp();
    const [oiBars, maxPain, oiTime] = [{}, {}, {}];
    turns.request(oiBars, () => drawn.push('bars 1'));
    turns.request(maxPain, () => drawn.push('pain 1'));
    turns.request(oiTime, () => drawn.push('time 1'));
    turns.request(oiBars, () => drawn.push('bars 2'));
    expect([frame(), frame(), frame(), frame()]).toEqual([['bars 2'], ['pain 1'], ['time 1'], []]);
  });

  it('drops the draw of a chart that is gone and asks for no frame when nothing waits', () => {
    const { turns, frame, pending } = setUp();
    const [gone, kept] = [{}, {}];
    turns.request(gone, () => {
      throw new Error('drawn after disposal');
    });
    turns.request(kept, () => {});
    turns.cancel(gone);
    frame();
    expect(pending()).toBe(0);
  });
});
