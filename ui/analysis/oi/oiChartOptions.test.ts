// The OI vs Time option laid out by the chart library itself (server-side, no DOM), so the
// axes checked are the ones a trader would see, not just the option's fields.
import { LineChart } from 'echarts/charts';
import { GridComponent, TooltipComponent } from 'echarts/components';
import { init, use } from 'echarts/core';
import { SVGRenderer } from 'echarts/renderers';
import { describe, expect, it } from 'vitest';
import type { ChainRow } from '../../state/optionChainStore';
import { flatAxisRange } from './oiChartData';
import { buildOiTimeOption, FLAT_TIME_PAD_MS, type OiTimeInputs } from './oiChartOptions';

use([LineChart, GridComponent, TooltipComponent, SVGRenderer]);

const T0 = Date.UTC(2026, 11, 16, 4, 0, 0); // 09:30 in India
const rows: ChainRow[] = [{ strike: 25850, ce_id: 1, pe_id: 2 }];

function inputs(oiPoints: Array<[number, number]>, spotPoints: Array<[number, number]>): OiTimeInputs {
  return {
    selection: ['25850_CE', '25850_PE'],
    series: {
      '25850_CE': oiPoints.map(([time, oi]) => ({ time, oi })),
      '25850_PE': oiPoints.map(([time, oi]) => ({ time, oi: oi + 1_000_000 })),
    },
    rows,
    baseline: {},
    mode: 'cumulative',
    spotHistory: spotPoints.map(([time, spot]) => ({ time, spot })),
    showSpot: true,
    indexName: 'NIFTY',
    now: T0,
  };
}

interface AxisLike {
  scale: { getExtent(): [number, number]; getTicks(): Array<{ value: number }> };
}
interface ModelLike {
  getComponent(type: string, index: number): { axis: AxisLike };
  getSeries(): Array<{ get(key: string): unknown }>;
}

/** The axes' drawn extents and each series' symbol switch after the library lays the option out. */
function layOut(option: Record<string, unknown>) {
  const chart = init(null, null, { renderer: 'svg', ssr: true, width: 600, height: 300 });
  try {
    chart.setOption(option);
    const model = (chart as unknown as { getModel(): ModelLike }).getModel();
    return {
      time: model.getComponent('xAxis', 0).axis.scale.getExtent(),
      oi: model.getComponent('yAxis', 0).axis.scale.getExtent(),
      spot: model.getComponent('yAxis', 1).axis.scale.getExtent(),
      spotTicks: model.getComponent('yAxis', 1).axis.scale.getTicks().map((tick) => tick.value),
      data: model.getSeries().map((s) => s.get('data') as Array<[number, number]>),
      symbols: model.getSeries().map((s) => s.get('showSymbol')),
    };
  } finally {
    chart.dispose();
  }
}

describe('OI vs Time axes', () => {
  it.each([
    // name, OI points, spot points
    ['every series with its first point only', [[T0, 5_000_000]], [[T0, 25_870.5]]],
    ['a day of OI history but one spot point', [[T0 - 3_600_000, 4_000_000], [T0 - 1_800_000, 4_500_000], [T0, 5_000_000]], [[T0, 25_870.5]]],
    ['flat OI over minutes, the spot moving', [[T0 - 600_000, 5_000_000], [T0, 5_000_000]], [[T0 - 600_000, 25_860], [T0, 25_880]]],
  ] as Array<[string, Array<[number, number]>, Array<[number, number]>]>)('%s: every axis stays near its values', (_name, oi, spot) => {
    const laid = layOut(buildOiTimeOption(inputs(oi, spot)));
    const times = [...oi, ...spot].map(([t]) => t);
    const [from, to] = laid.time;
    expect(from).toBeLessThanOrEqual(Math.min(...times));
    expect(to).toBeGreaterThanOrEqual(Math.max(...times));
    // Never the day either side the library gives a single instant.
    expect(to - from).toBeLessThan(Math.max(...times) - Math.min(...times) + 4 * FLAT_TIME_PAD_MS);
    const ois = oi.flatMap(([, v]) => [v, v + 1_000_000]);
    expect(laid.oi[0]).toBeLessThanOrEqual(Math.min(...ois));
    expect(laid.oi[1]).toBeGreaterThanOrEqual(Math.max(...ois));
    expect(laid.oi[1] - laid.oi[0]).toBeLessThan(3 * (Math.max(...ois) - Math.min(...ois)) + 200_000);
    const spots = spot.map(([, v]) => v);
    expect(laid.spot[0]).toBeLessThanOrEqual(Math.min(...spots));
    expect(laid.spot[1]).toBeGreaterThanOrEqual(Math.max(...spots));
    // A spot of 25,870 on its own once read 10,000-40,000.
    expect(laid.spot[1] - laid.spot[0]).toBeLessThan(1_000);
  });

  it('labels a padded spot axis with round numbers, its ends included', () => {
    const laid = layOut(buildOiTimeOption(inputs([[T0, 5_000_000]], [[T0, 25_870.5]])));
    // The library puts a label at each end of a fixed range as well as at its own round steps.
    expect(laid.spotTicks.length).toBeGreaterThan(2);
    const step = laid.spotTicks[2] - laid.spotTicks[1];
    for (const tick of laid.spotTicks) expect(tick % step).toBe(0);
  });

  it('ends an intraday line on the change the table shows when the series kept no point for it', () => {
    const given = inputs([[T0, 1_000_000]], [[T0, 25_870]]);
    const option = buildOiTimeOption({
      ...given,
      mode: 'intraday',
      rows: [{ strike: 25850, ce_id: 1, pe_id: 2, ce_oi: 1_000_325, pe_oi: 2_000_000, ce_oi_change: 325, pe_oi_change: 0 }],
      baseline: { '1': { oi: 1_000_000 }, '2': { oi: 2_000_000 } },
      now: T0 + 3_000,
    });
    const [call, put] = layOut(option).data;
    expect(call.at(-1)).toEqual([T0 + 3_000, 325]);
    expect(put).toEqual([[T0, 0]]);
  });

  it('marks a series holding one point, which a line cannot draw, and only such a series', () => {
    expect(layOut(buildOiTimeOption(inputs([[T0, 5_000_000]], [[T0, 25_870]]))).symbols).toEqual([true, true, true]);
    const two: Array<[number, number]> = [[T0 - 5_000, 5_000_000], [T0, 5_000_100]];
    expect(layOut(buildOiTimeOption(inputs(two, two.map(([t]) => [t, 25_870] as [number, number])))).symbols).toEqual([false, false, false]);
  });
});

describe('flatAxisRange', () => {
  it.each([
    ['one value', { min: 100, max: 100 }, 5, { min: 95, max: 105 }],
    ['zero', { min: 0, max: 0 }, 1, { min: -1, max: 1 }],
    ['a real span', { min: 100, max: 101 }, 5, null],
    ['no data', { min: Infinity, max: -Infinity }, 5, null],
    ['not a number', { min: NaN, max: NaN }, 5, null],
  ])('%s', (_name, extent, pad, expected) => {
    expect(flatAxisRange(extent, pad)).toEqual(expected);
  });
});
