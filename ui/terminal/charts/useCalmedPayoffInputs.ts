import { useEffect, useState } from 'react';
import type { PositionRecord } from '../../state/orderRecords';
import { optionChainStore, type OptionChainState } from '../../state/optionChainStore';
import { ordersStore } from '../../state/ordersStore';
import { createCalmer } from './calming';
import { getPositionsSignature } from './payoff';
import { browserTimers, type StraddleIndex } from './straddleSeries';

const spotOf = (state: OptionChainState, index: StraddleIndex) => (index === 'SENSEX' ? state.sensexSpot : state.niftySpot);

// The chart is titled with one index and drawn against that index's spot, so it takes that
// index's positions only; a strike of the other index on this price axis means nothing.
function positionsOf(positions: Readonly<Record<string, PositionRecord>>, index: StraddleIndex): PositionRecord[] {
  return Object.values(positions).filter((p) => p.underlying === index);
}

/**
 * Spot and positions for the payoff, calmed: the spot at most once a second, the positions
 * only when their count or net quantities change. A price tick alone never redraws the chart.
 */
export function useCalmedPayoffInputs(index: StraddleIndex): { spot: number; positions: readonly PositionRecord[] } {
  const [spot, setSpot] = useState(() => spotOf(optionChainStore.getState(), index));
  const [positions, setPositions] = useState<readonly PositionRecord[]>(() => positionsOf(ordersStore.getState().positions, index));

  useEffect(() => {
    const deps = { now: () => Date.now(), timers: browserTimers };
    const spotCalmer = createCalmer<number>(setSpot, deps);
    const positionCalmer = createCalmer<{ signature: string; list: PositionRecord[] }>((value) => setPositions(value.list), {
      ...deps,
      isSame: (a, b) => a.signature === b.signature,
    });
    const pushPositions = () => {
      const list = positionsOf(ordersStore.getState().positions, index);
      positionCalmer.push({ signature: getPositionsSignature(list), list });
    };
    spotCalmer.push(spotOf(optionChainStore.getState(), index));
    pushPositions();
    const stopSpot = optionChainStore.subscribe((state, previous) => {
      const next = spotOf(state, index);
      if (next !== spotOf(previous, index)) spotCalmer.push(next);
    });
    const stopPositions = ordersStore.subscribe((state, previous) => {
      if (state.positions !== previous.positions) pushPositions();
    });
    return () => {
      stopSpot();
      stopPositions();
      spotCalmer.dispose();
      positionCalmer.dispose();
    };
  }, [index]);

  return { spot, positions };
}

