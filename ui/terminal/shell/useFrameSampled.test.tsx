// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { useFrameSampled } from './useFrameSampled';

afterEach(cleanup);

it('re-renders once per frame with the latest value however often the store changes', async () => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
  try {
    const store = createStore<{ version: number }>()(() => ({ version: 0 }));
    const select = (state: { version: number }) => state.version;
    const renders: number[] = [];
    function Probe() {
      renders.push(useFrameSampled(store, select));
      return null;
    }
    render(<Probe />);
    const before = renders.length;
    act(() => {
      for (let i = 1; i <= 100; i += 1) store.setState({ version: i });
    });
    expect(renders.length).toBe(before);
    await act(async () => vi.advanceTimersToNextFrame());
    expect(renders.length).toBe(before + 1);
    expect(renders.at(-1)).toBe(100);
  } finally {
    vi.useRealTimers();
  }
});
