// Cumulative P&L of each scenario over its trades: traders read a curve faster than a table.
import { useMemo } from 'react';
import { EChart } from '../../terminal/charts/EChart';
import type { ChartOption } from '../../terminal/charts/echartsSetup';
import { findScenario, getEquityCurve, SCENARIO_IDS, SCENARIO_LABELS, type BacktestResult } from './backtestFormat';

const COLOURS = { actual_limits: '#4ea1ff', no_limits: '#f0b429' } as const;

export default function EquityCurve({ result }: { result: BacktestResult }) {
  const option = useMemo<ChartOption>(() => {
    const series = SCENARIO_IDS.flatMap((id) => {
      const trades = findScenario(result, id)?.trades;
      if (!trades) return [];
      return [
        {
          type: 'line' as const,
          name: SCENARIO_LABELS[id],
          showSymbol: false,
          lineStyle: { color: COLOURS[id], width: 2 },
          itemStyle: { color: COLOURS[id] },
          data: getEquityCurve(trades).map((v, k) => [k + 1, v]),
        },
      ];
    });
    return {
      animation: false,
      grid: { left: 70, right: 16, top: 16, bottom: 28 },
      tooltip: { trigger: 'axis' },
      xAxis: { type: 'value', name: 'Trade', minInterval: 1, axisLabel: { color: '#8b96a5' }, splitLine: { show: false } },
      yAxis: { type: 'value', scale: true, axisLabel: { color: '#8b96a5' }, splitLine: { lineStyle: { color: '#2a313c' } } },
      series,
    };
  }, [result]);
  return (
    <section className="bt-card">
      <h3>
        Equity Curve
        {SCENARIO_IDS.map((id) => (
          <span key={id} className="bt-muted" style={{ color: COLOURS[id], fontWeight: 400 }}>
            — {SCENARIO_LABELS[id]}
          </span>
        ))}
      </h3>
      <div className="bt-equity">
        <EChart option={option} label="Cumulative P&L per scenario" />
      </div>
    </section>
  );
}
