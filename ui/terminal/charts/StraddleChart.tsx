import { useMemo, useState } from 'react';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import { EChart } from './EChart';
import type { ChartOption } from './echartsSetup';
import { getStraddleAxis, getVisiblePoints, zoomIn, zoomOut, type StraddleIndex, type StraddlePoint, type StraddleSeriesState } from './straddleSeries';

interface StraddleChartProps {
  index: StraddleIndex;
  store: StoreApi<StraddleSeriesState>;
  confirm?: (question: string) => boolean;
}

function straddleOption(points: readonly StraddlePoint[]): ChartOption {
  const axis = getStraddleAxis(points.map((p) => p.price));
  return {
    animation: false,
    grid: { left: 48, right: 12, top: 10, bottom: 24 },
    tooltip: {
      trigger: 'axis',
      formatter: (params: unknown) => {
        const first = (Array.isArray(params) ? params[0] : params) as { dataIndex: number } | undefined;
        const point = first ? points[first.dataIndex] : undefined;
        return point ? `${point.time}<br/>₹${point.price.toFixed(2)}<br/>Strike: ${point.strike}` : '';
      },
    },
    xAxis: {
      type: 'category',
      data: points.map((p) => p.time),
      boundaryGap: false,
      axisLabel: { showMinLabel: true, showMaxLabel: true, color: '#8b95a5', fontSize: 10 },
      axisLine: { lineStyle: { color: '#2a313c' } },
    },
    yAxis: {
      type: 'value',
      min: axis?.min,
      max: axis?.max,
      scale: true,
      axisLabel: { formatter: (value: number) => String(Math.round(value)), color: '#8b95a5', fontSize: 10 },
      splitLine: { lineStyle: { color: '#20262f' } },
    },
    series: [
      {
        type: 'line',
        data: points.map((p) => p.price),
        showSymbol: false,
        smooth: false,
        lineStyle: { width: 1.5, color: '#8b5cf6' },
        itemStyle: { color: '#8b5cf6' },
      },
    ],
  };
}

export function StraddleChart({ index, store, confirm = (q) => window.confirm(q) }: StraddleChartProps) {
  const points = useStore(store, (s) => (index === 'SENSEX' ? s.sensex : s.nifty));
  // The zoom belongs to the series on show; another index starts with every point.
  const [zoom, setZoom] = useState<{ index: StraddleIndex; length: number | null }>({ index, length: null });
  const length = zoom.index === index ? zoom.length : null;
  const visible = useMemo(() => getVisiblePoints(points, length), [points, length]);
  const option = useMemo(() => straddleOption(visible), [visible]);

  if (points.length === 0) {
    return (
      <section className="panel chart-panel straddle-chart" aria-label="ATM Straddle">
        <header className="chart-header">
          <span className="panel-title">📈 ATM Straddle - {index}</span>
          <span className="muted">0 pts</span>
        </header>
        <div className="chart-empty">
          <div>No data yet for {index}</div>
          <div className="hint">Chart updates every 30 seconds</div>
        </div>
      </section>
    );
  }

  const clear = () => {
    if (!confirm(`Clear ${index} chart data?`)) return;
    store.getState().clear(index);
    console.log(`📊 ${index} chart cleared`);
  };

  return (
    <section className="panel chart-panel straddle-chart" aria-label="ATM Straddle">
      <header className="chart-header">
        <span className="panel-title">ATM Straddle ({index})</span>
        <span className="muted">{points.length} pts</span>
        <span className="chart-buttons">
          <button type="button" className="btn btn-small" title="Zoom In" onClick={() => setZoom({ index, length: zoomIn(length, points.length) })}>
            +
          </button>
          <button type="button" className="btn btn-small" title="Zoom Out" onClick={() => setZoom({ index, length: zoomOut(length, points.length) })}>
            -
          </button>
          <button type="button" className="btn btn-small" title="Reset Zoom" onClick={() => setZoom({ index, length: null })}>
            ⟲
          </button>
          <button type="button" className="btn btn-small btn-danger" title="Clear Chart" onClick={clear}>
            ×
          </button>
        </span>
      </header>
      <EChart option={option} label={`ATM straddle of ${index}`} />
    </section>
  );
}
