import { useMemo, useState } from 'react';
import { EChart } from './EChart';
import type { ChartOption } from './echartsSetup';
import { computePayoff, formatBreakEvens, getPayoffAxes, getVisibleCurve, type PayoffAxes, type PayoffPosition, type PayoffResult } from './payoff';

const PROFIT = '#26a69a';
const LOSS = '#ef5350';
const CURVE = '#4a9eff';

const rupees = new Intl.NumberFormat('en-IN', { maximumFractionDigits: 0 });

interface PayoffChartProps {
  title: string;
  positions: readonly PayoffPosition[];
  spot: number;
}

function payoffOption(result: PayoffResult, spot: number, axes: PayoffAxes): ChartOption {
  const points = getVisibleCurve(result, axes);
  const whole = (value: number) => String(Math.round(value));
  return {
    animation: false,
    grid: { left: 60, right: 14, top: 10, bottom: 24 },
    tooltip: {
      trigger: 'axis',
      formatter: (params: unknown) => {
        const first = (Array.isArray(params) ? params[0] : params) as { dataIndex: number } | undefined;
        const point = first ? points[first.dataIndex] : undefined;
        if (!point) return '';
        const colour = point.y >= 0 ? PROFIT : LOSS;
        return `Spot: ${Math.round(point.x)}<br/><span style="color:${colour}">₹${Math.round(point.y)}</span>`;
      },
    },
    xAxis: {
      type: 'value',
      min: axes.xMin,
      max: axes.xMax,
      axisLabel: { formatter: whole, color: '#8b95a5', fontSize: 10 },
      splitLine: { show: false },
    },
    yAxis: {
      type: 'value',
      min: axes.yMin,
      max: axes.yMax,
      // The padded ends are odd figures; the ticks between them are round ones.
      axisLabel: { formatter: whole, color: '#8b95a5', fontSize: 10, showMinLabel: false, showMaxLabel: false },
      splitLine: { lineStyle: { color: '#20262f' } },
    },
    series: [
      // Two shaded bands between the curve and zero: profit above, loss below.
      {
        type: 'line',
        data: points.map((p) => [p.x, Math.max(0, p.y)]),
        showSymbol: false,
        lineStyle: { width: 0 },
        areaStyle: { color: PROFIT, opacity: 0.25, origin: 0 },
        silent: true,
        tooltip: { show: false },
      },
      {
        type: 'line',
        data: points.map((p) => [p.x, Math.min(0, p.y)]),
        showSymbol: false,
        lineStyle: { width: 0 },
        areaStyle: { color: LOSS, opacity: 0.25, origin: 0 },
        silent: true,
        tooltip: { show: false },
      },
      {
        type: 'line',
        data: points.map((p) => [p.x, p.y]),
        showSymbol: false,
        lineStyle: { width: 2, color: CURVE },
        itemStyle: { color: CURVE },
        markLine: {
          symbol: 'none',
          silent: true,
          label: { show: false },
          data: [
            { yAxis: 0, lineStyle: { type: 'dashed', color: '#6b7280', width: 1 } },
            { xAxis: spot, lineStyle: { type: 'dashed', color: CURVE, width: 1 } },
          ],
        },
      },
    ],
  };
}

export function PayoffChart({ title, positions, spot }: PayoffChartProps) {
  const [autoFit, setAutoFit] = useState(true);
  const [centred, setCentred] = useState(false);
  const result = useMemo(() => computePayoff(positions, spot), [positions, spot]);
  const option = useMemo(
    () => (result ? payoffOption(result, spot, getPayoffAxes(result, spot, { autoFit, centred })) : null),
    [result, spot, autoFit, centred],
  );

  if (!result || !option) {
    return (
      <section className="panel chart-panel payoff-chart" aria-label="Payoff">
        <header className="chart-header">
          <span className="panel-title">{title}</span>
        </header>
        <div className="chart-empty">No positions to display payoff</div>
      </section>
    );
  }

  return (
    <section className="panel chart-panel payoff-chart" aria-label="Payoff">
      <header className="chart-header">
        <span className="panel-title">{title}</span>
        <span className="payoff-be" data-testid="payoff-be">
          BE: {formatBreakEvens(result.breakEvens, spot)}
        </span>
        <span className="chart-buttons">
          <button type="button" className="btn btn-small" title={autoFit ? 'Disable Auto-fit' : 'Enable Auto-fit'} onClick={() => setAutoFit(!autoFit)}>
            {autoFit ? 'A' : 'a'}
          </button>
          <button type="button" className="btn btn-small" title={centred ? 'Full Range' : 'Center on Spot'} onClick={() => setCentred(!centred)}>
            {centred ? '⟂' : '◎'}
          </button>
        </span>
      </header>
      <div className="payoff-stats">
        <span>
          Max Profit: <span className={result.maxProfit > 0 ? 'profit' : undefined}>₹{rupees.format(result.maxProfit)}</span>
        </span>
        <span>
          Max Loss: <span className={result.maxLoss < 0 ? 'loss' : undefined}>₹{rupees.format(result.maxLoss)}</span>
        </span>
        <span>Spot: {spot.toFixed(2)}</span>
      </div>
      <EChart option={option} label={`${title} chart`} />
    </section>
  );
}
