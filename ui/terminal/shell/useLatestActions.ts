import { useLayoutEffect, useRef, useState } from 'react';

type Actions = Record<string, (...args: never[]) => unknown>;

/**
 * Functions with one identity for the component's life that always run the latest render's
 * version. Memoised children that take them are not redrawn when the parent redraws, and
 * still act on the parent's current state.
 */
export function useLatestActions<T extends Actions>(actions: T): T {
  const latest = useRef(actions);
  // Taken once the render is committed: a render React throws away must not leave its
  // versions behind. Events arrive only after a commit.
  useLayoutEffect(() => {
    latest.current = actions;
  });
  const [stable] = useState(
    () =>
      Object.fromEntries(
        Object.keys(actions).map((name) => [name, (...args: never[]) => latest.current[name]!(...args)]),
      ) as T,
  );
  return stable;
}
