import { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import type { StoreApi } from 'zustand/vanilla';

// Every sampled value that changed since the last frame, taken together at the next frame.
const due = new Set<() => void>();
let frame = 0;

function onFrame(): void {
  frame = 0;
  const takes = [...due];
  due.clear();
  // Rendered now, inside the frame, so the change is in this frame's paint; a plain update
  // would render in a task after it and reach the screen one frame later.
  flushSync(() => {
    for (const take of takes) take();
  });
}

/**
 * A store value for drawing, taken at most once per animation frame. Deltas arrive thousands
 * of times a second; a screen shows sixty frames, so panels that follow prices re-render once
 * per frame with the latest value instead of once per delta. The selector must be stable.
 */
export function useFrameSampled<S, T>(store: StoreApi<S>, selector: (state: S) => T): T {
  const [value, setValue] = useState(() => selector(store.getState()));
  useEffect(() => {
    const take = () => setValue(() => selector(store.getState()));
    const unsubscribe = store.subscribe((state, previous) => {
      if (due.has(take) || selector(state) === selector(previous)) return;
      due.add(take);
      if (frame === 0) frame = requestAnimationFrame(onFrame);
    });
    take();
    return () => {
      unsubscribe();
      due.delete(take);
    };
  }, [store, selector]);
  return value;
}
