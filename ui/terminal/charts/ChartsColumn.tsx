// The right-hand column's two charts. Loaded on demand: echarts is a large library and the
// terminal draws its chain and orders without waiting for it.
import { useEffect, useRef, useState } from 'react';
import './charts.css';
import type { StoreApi } from 'zustand/vanilla';
import type { PositionRecord } from '../../state/orderRecords';
import { optionChainStore, type OptionChainState } from '../../state/optionChainStore';
import { ordersStore } from '../../state/ordersStore';
import { ResizeBar } from '../shell/ResizeBar';
import { createCalmer } from './calming';
import { getPositionsSignature } from './payoff';
import { PayoffChart } from './PayoffChart';
import { StraddleChart } from './StraddleChart';
import { browserTimers, type StraddleIndex, type StraddleSeriesState } from './straddleSeries';

export interface ChartsColumnProps {
  index: StraddleIndex;
  series: StoreApi<StraddleSeriesState>;
  /** Height of the straddle chart in percent of the column. */
  straddleHeight: number;
  onResize: (movedPx: number, columnHeightPx: number) => void;
}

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
function useCalmedPayoffInputs(index: StraddleIndex): { spot: number; positions: readonly PositionRecord[] } {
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

export default function ChartsColumn({ index, series, straddleHeight, onResize }: ChartsColumnProps) {
  const columnRef = useRef<HTMLDivElement>(null);
  const { spot, positions } = useCalmedPayoffInputs(index);
  return (
    <div className="charts-column" ref={columnRef}>
      <div className="straddle-area" style={{ height: `${straddleHeight}%` }}>
        <StraddleChart index={index} store={series} />
      </div>
      <ResizeBar direction="row" onMove={(moved) => onResize(moved, columnRef.current?.clientHeight ?? 0)} />
      <div className="payoff-area">
        <PayoffChart title={`Payoff (${index})`} positions={positions} spot={spot} />
      </div>
    </div>
  );
}
