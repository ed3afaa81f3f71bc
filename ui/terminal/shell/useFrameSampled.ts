import { useEffect, useState } from 'react';
import type { StoreApi } from 'zustand/vanilla';

/**
 * A store value for drawing, taken at most once per animation frame. Deltas arrive thousands
 * of times a second; a screen shows sixty frames, so panels that follow prices re-render once
 * per frame with the latest value instead of once per delta. The selector must be stable.
 */
export function useFrameSampled<S, T>(store: StoreApi<S>, selector: (state: S) => T): T {
  const [value, setValue] = useState(() => selector(store.getState()));
  useEffect(() => {
    let frame = 0;
    const take = () => {
      frame = 0;
      setValue(() => selector(store.getState()));
    };
    const unsubscribe = store.subscribe((state, previous) => {
      if (frame === 0 && selector(state) !== selector(previous)) frame = requestAnimationFrame(take);
    });
    take();
    return () => {
      unsubscribe();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [store, selector]);
  return value;
}
