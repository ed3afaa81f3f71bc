// The right-hand column's two charts. Loaded on demand: echarts is a large library and the
// terminal draws its chain and orders without waiting for it.
import { useRef } from 'react';
import './charts.css';
import type { StoreApi } from 'zustand/vanilla';
import { ResizeBar } from '../shell/ResizeBar';
import { PayoffChart } from './PayoffChart';
import { StraddleChart } from './StraddleChart';
import type { StraddleIndex, StraddleSeriesState } from './straddleSeries';
import { useCalmedPayoffInputs } from './useCalmedPayoffInputs';

export interface ChartsColumnProps {
  index: StraddleIndex;
  series: StoreApi<StraddleSeriesState>;
  /** Height of the straddle chart in percent of the column. */
  straddleHeight: number;
  onResize: (movedPx: number, columnHeightPx: number) => void;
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
