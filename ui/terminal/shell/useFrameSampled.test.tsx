// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { useFrameSampled } from './useFrameSampled';

afterEach(cleanup);

// Frames are run outside act, as the browser runs them: nothing may be left for a later task.
const reactTestGlobals = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };

it('re-renders once per frame with the latest value however often the store changes', () => {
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
    reactTestGlobals.IS_REACT_ACT_ENVIRONMENT = false;
    vi.advanceTimersToNextFrame();
    expect(renders.length).toBe(before + 1);
    expect(renders.at(-1)).toBe(100);
  } finally {
    reactTestGlobals.IS_REACT_ACT_ENVIRONMENT = true;
    vi.useRealTimers();
  }
});

it('puts the new value on screen within the frame that takes it, for every sampled value at once', () => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
  try {
    const store = createStore<{ a: number; b: number }>()(() => ({ a: 0, b: 0 }));
    const selectA = (state: { a: number }) => state.a;
    const selectB = (state: { b: number }) => state.b;
    function Probe() {
      return (
        <span data-testid="probe">
          {useFrameSampled(store, selectA)}/{useFrameSampled(store, selectB)}
        </span>
      );
    }
    const { getByTestId } = render(<Probe />);
    reactTestGlobals.IS_REACT_ACT_ENVIRONMENT = false;
    store.setState({ a: 1 });
    store.setState({ b: 2 });
    expect(getByTestId('probe').textContent).toBe('0/0');
    vi.advanceTimersToNextFrame();
    expect(getByTestId('probe').textContent).toBe('1/2');
  } finally {
    reactTestGlobals.IS_REACT_ACT_ENVIRONMENT = true;
    vi.useRealTimers();
  }
});
