// The chart descriptions of the three OI cards, as plain option records for the chart kit.
// No animation anywhere: the data moves with the market and every redraw must be immediate.
import type { ChainRow } from '../../state/optionChainStore';
import {
  flatAxisRange,
  flatValueRange,
  getLabelInterval,
  getLegOi,
  getOpenInterestBars,
  getSeriesValues,
  getBaselineOi,
  getShownRange,
  seriesColour,
  seriesLabel,
  type OIViewMode,
} from './oiChartData';
import { formatClock, formatMagnitude, type BaselineLookup, type MaxPain } from './oiMath';

export type ChartOption = Record<string, unknown>;

const AXIS_TEXT = '#8b96a5';
const SPLIT_LINE = 'rgba(139, 150, 165, 0.15)';
const TOOLTIP_STYLE = { backgroundColor: 'rgba(22, 27, 34, 0.95)', borderColor: '#2a313c', textStyle: { color: '#d6dde6', fontSize: 12 } };

interface AxisParam {
  seriesName?: string;
  color?: string;
  value?: unknown;
  dataIndex?: number;
  axisValue?: unknown;
}

function asParams(params: unknown): AxisParam[] {
  return (Array.isArray(params) ? params : [params]) as AxisParam[];
}

function dot(colour: string): string {
  return `<span style="display:inline-block;width:8px;height:8px;border-radius:50%;margin-right:6px;background:${colour}"></span>`;
}

const valueAxisBase = {
  type: 'value',
  axisLabel: { color: AXIS_TEXT, fontSize: 10 },
  splitLine: { lineStyle: { color: SPLIT_LINE } },
  nameTextStyle: { color: AXIS_TEXT, fontSize: 10 },
};

// ---------------------------------------------------------------------------------------------
// OI vs Time

export const SPOT_LINE_COLOUR = 'rgba(187, 199, 109, 0.7)';

/** Either side of the time axis while every point shares one time. */
export const FLAT_TIME_PAD_MS = 5 * 60_000;

type AxisExtent = { min: number; max: number };

// Axis bounds as the chart library calls them: a number for a flat axis, null (its own choice) otherwise.
const flatTimeMin = (extent: AxisExtent) => flatAxisRange(extent, FLAT_TIME_PAD_MS)?.min ?? null;
const flatTimeMax = (extent: AxisExtent) => flatAxisRange(extent, FLAT_TIME_PAD_MS)?.max ?? null;
const flatValueMin = (extent: AxisExtent) => flatValueRange(extent)?.min ?? null;
const flatValueMax = (extent: AxisExtent) => flatValueRange(extent)?.max ?? null;

export interface OiTimeInputs {
  selection: readonly string[];
  series: Readonly<Record<string, readonly { time: number; oi: number }[]>>;
  rows: readonly ChainRow[];
  baseline: BaselineLookup;
  mode: OIViewMode;
  spotHistory: readonly { time: number; spot: number }[];
  showSpot: boolean;
  indexName: string;
  /** The present on the time axis: where a line ends that shows its leg's OI now. */
  now: number;
}

export function buildOiTimeOption(inputs: OiTimeInputs): ChartOption {
  const { selection, series, rows, baseline, mode, spotHistory, showSpot, indexName, now } = inputs;
  const lines: ChartOption[] = [];
  selection.forEach((key, position) => {
    const points = series[key];
    if (!points || points.length === 0) return;
    const colour = seriesColour(position);
    const values = getSeriesValues(points, mode, getBaselineOi(key, rows, baseline), { time: now, oi: getLegOi(key, rows) });
    lines.push({
      name: seriesLabel(key),
      type: 'line',
      yAxisIndex: 0,
      data: values,
      // A line needs two points; until the second comes the first shows as a dot.
      showSymbol: values.length === 1,
      symbolSize: 5,
      smooth: false,
      emphasis: { disabled: true },
      lineStyle: { width: 1.5, color: colour },
      itemStyle: { color: colour },
    });
  });
  const spotName = `${indexName} Spot`;
  if (showSpot && spotHistory.length > 0) {
    lines.push({
      name: spotName,
      type: 'line',
      yAxisIndex: 1,
      data: spotHistory.map((p) => [p.time, p.spot]),
      showSymbol: spotHistory.length === 1,
      symbolSize: 5,
      emphasis: { disabled: true },
      lineStyle: { width: 1, type: 'dashed', color: SPOT_LINE_COLOUR },
      itemStyle: { color: SPOT_LINE_COLOUR },
    });
  }
  return {
    animation: false,
    grid: { left: 56, right: 56, top: 24, bottom: 28 },
    tooltip: {
      trigger: 'axis',
      ...TOOLTIP_STYLE,
      formatter: (params: unknown) => {
        const list = asParams(params);
        const first = Array.isArray(list[0]?.value) ? (list[0].value as number[])[0] : Number(list[0]?.axisValue);
        const lines = list.map((p) => {
          const value = Array.isArray(p.value) ? Number(p.value[1]) : Number(p.value);
          const shown = p.seriesName === spotName ? value.toFixed(2) : formatMagnitude(value);
          return `${dot(p.color ?? '#fff')}${p.seriesName}: ${shown}`;
        });
        return [`<b>${formatClock(first)}</b>`, ...lines].join('<br/>');
      },
    },
    xAxis: {
      type: 'time',
      // Labels read to the minute, so ticks closer than a minute would repeat them.
      minInterval: 60_000,
      min: flatTimeMin,
      max: flatTimeMax,
      axisLabel: { color: AXIS_TEXT, fontSize: 10, formatter: (value: number) => formatClock(value) },
      splitLine: { show: false },
    },
    yAxis: [
      { ...valueAxisBase, name: mode === 'intraday' ? 'OI Change' : 'OI', scale: true, min: flatValueMin, max: flatValueMax, axisLabel: { ...valueAxisBase.axisLabel, formatter: formatMagnitude } },
      { ...valueAxisBase, name: 'Spot', scale: true, min: flatValueMin, max: flatValueMax, splitLine: { show: false }, axisLabel: { ...valueAxisBase.axisLabel, formatter: (v: number) => String(Math.round(v)) } },
    ],
    series: lines,
  };
}

// ---------------------------------------------------------------------------------------------
// Open Interest per strike

export const PUT_COLOUR = '#22c55e';
export const CALL_COLOUR = '#ef4444';

export interface OpenInterestInputs {
  rows: readonly ChainRow[];
  atmStrike: number | null;
  spot: number;
  indexName?: string;
}

export function buildOpenInterestOption({ rows, atmStrike, spot, indexName }: OpenInterestInputs): ChartOption {
  const { from, to } = getShownRange(rows, atmStrike);
  const bars = getOpenInterestBars(rows.slice(from, to));
  const categories = bars.map((b) => b.strike);
  const atmCategory = atmStrike === null ? null : String(atmStrike);
  const markAtm = spot !== 0 && atmCategory !== null && categories.includes(atmCategory);
  const bar = (name: string, stack: string, data: number[], style: ChartOption, extra: ChartOption = {}): ChartOption => ({
    name,
    type: 'bar',
    stack,
    data,
    // Four slots per strike (put, put decrease, call, call decrease) must fit side by side.
    barWidth: '18%',
    barGap: '10%',
    emphasis: { disabled: true },
    itemStyle: style,
    ...extra,
  });
  const series = [
    bar(
      'Put OI',
      'put',
      bars.map((b) => b.peOIBase),
      { color: PUT_COLOUR },
      markAtm
        ? {
            markLine: {
              symbol: 'none',
              silent: true,
              animation: false,
              lineStyle: { type: 'solid', width: 1, color: 'rgba(255,255,255,0.35)' },
              label: { formatter: `${indexName || 'NIFTY'} ${spot.toFixed(2)}`, color: '#d6dde6', fontSize: 10 },
              data: [{ xAxis: atmCategory }],
            },
          }
        : {},
    ),
    bar('Put +', 'put', bars.map((b) => b.peOIInc), { color: 'rgba(74, 222, 128, 0.55)', borderRadius: [2, 2, 0, 0] }),
    bar('Put -', 'putDecrease', bars.map((b) => b.peOIDec), { color: 'transparent', borderColor: PUT_COLOUR, borderWidth: 1 }),
    bar('Call OI', 'call', bars.map((b) => b.ceOIBase), { color: CALL_COLOUR }),
    bar('Call +', 'call', bars.map((b) => b.ceOIInc), { color: 'rgba(248, 113, 113, 0.55)', borderRadius: [2, 2, 0, 0] }),
    bar('Call -', 'callDecrease', bars.map((b) => b.ceOIDec), { color: 'transparent', borderColor: CALL_COLOUR, borderWidth: 1 }),
  ];
  const sideLine = (label: string, colour: string, base: number, inc: number, dec: number) => {
    const change = inc > 0 ? ` (+${formatMagnitude(inc)})` : dec > 0 ? ` (-${formatMagnitude(dec)})` : '';
    return `<span style="color:${colour}">${label}: ${formatMagnitude(base + inc)}${change}</span>`;
  };
  return {
    animation: false,
    grid: { left: 56, right: 16, top: 36, bottom: 48 },
    legend: { top: 4, left: 'center', textStyle: { color: AXIS_TEXT, fontSize: 10 }, itemWidth: 12, itemHeight: 8 },
    tooltip: {
      trigger: 'axis',
      axisPointer: { type: 'shadow' },
      ...TOOLTIP_STYLE,
      formatter: (params: unknown) => {
        const at = asParams(params)[0]?.dataIndex ?? -1;
        const b = bars[at];
        if (!b) return '';
        return [
          `<b>Strike: ${b.strike}</b>`,
          sideLine('Put OI', '#4ade80', b.peOIBase, b.peOIInc, b.peOIDec),
          sideLine('Call OI', '#f87171', b.ceOIBase, b.ceOIInc, b.ceOIDec),
        ].join('<br/>');
      },
    },
    xAxis: {
      type: 'category',
      data: categories,
      axisLabel: { color: AXIS_TEXT, fontSize: 10, rotate: 45, interval: getLabelInterval(categories.length, 15) - 1 },
    },
    yAxis: { ...valueAxisBase, name: 'Call / Put OI', axisLabel: { ...valueAxisBase.axisLabel, formatter: formatMagnitude } },
    series,
  };
}

// ---------------------------------------------------------------------------------------------
// Max pain

export const MAX_PAIN_COLOUR = '#a78bfa';
export const CE_PAIN_COLOUR = 'rgba(59, 130, 246, 0.6)';
export const PE_PAIN_COLOUR = 'rgba(154, 49, 55, 0.6)';

export function buildMaxPainOption(rows: readonly ChainRow[], pain: MaxPain): ChartOption {
  const { from, to } = getShownRange(rows, pain.maxPainStrike);
  const shown = pain.points.slice(from, to);
  const categories = shown.map((p) => String(p.strike));
  const isMax = (strike: number) => strike === pain.maxPainStrike;
  const coloured = (value: number, strike: number, normal: string, highlight: string) => ({ value, itemStyle: { color: isMax(strike) ? highlight : normal } });
  return {
    animation: false,
    grid: { left: 56, right: 16, top: 16, bottom: 48 },
    tooltip: {
      trigger: 'axis',
      axisPointer: { type: 'shadow' },
      ...TOOLTIP_STYLE,
      formatter: (params: unknown) => {
        const p = shown[asParams(params)[0]?.dataIndex ?? -1];
        if (!p) return '';
        return [
          `<b>Strike: ${p.strike}${isMax(p.strike) ? ' (Max Pain)' : ''}</b>`,
          `<span style="color:#3b82f6">CE Pain: ${formatMagnitude(p.cePain)}</span>`,
          `<span style="color:#9a3137">PE Pain: ${formatMagnitude(p.pePain)}</span>`,
          `<span style="color:${MAX_PAIN_COLOUR}">Total: ${formatMagnitude(p.cePain + p.pePain)}</span>`,
        ].join('<br/>');
      },
    },
    xAxis: {
      type: 'category',
      data: categories,
      axisLabel: { color: AXIS_TEXT, fontSize: 10, rotate: 45, interval: getLabelInterval(categories.length, 12) - 1 },
    },
    yAxis: { ...valueAxisBase, axisLabel: { ...valueAxisBase.axisLabel, formatter: formatMagnitude } },
    series: [
      {
        name: 'CE Pain',
        type: 'bar',
        stack: 'pain',
        barWidth: '60%',
        emphasis: { disabled: true },
        data: shown.map((p) => coloured(p.cePain, p.strike, CE_PAIN_COLOUR, 'rgba(167, 139, 250, 0.8)')),
        markLine:
          pain.maxPainStrike === null
            ? undefined
            : {
                symbol: 'none',
                silent: true,
                animation: false,
                lineStyle: { type: 'dashed', width: 2, color: MAX_PAIN_COLOUR },
                label: { formatter: `Max Pain: ${pain.maxPainStrike}`, color: MAX_PAIN_COLOUR, fontSize: 10 },
                data: [{ xAxis: String(pain.maxPainStrike) }],
              },
      },
      {
        name: 'PE Pain',
        type: 'bar',
        stack: 'pain',
        barWidth: '60%',
        emphasis: { disabled: true },
        data: shown.map((p) => coloured(p.pePain, p.strike, PE_PAIN_COLOUR, 'rgba(167, 139, 250, 0.5)')),
      },
    ],
  };
}
