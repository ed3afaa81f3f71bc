// Timeframes, titles and which days of history a chart asks for.
import { SPOT_IDS } from './liveTicks';

export const TIMEFRAME_BUTTONS: readonly { label: string; minutes: number }[] = [
  { label: '1m', minutes: 1 },
  { label: '5m', minutes: 5 },
  { label: '15m', minutes: 15 },
  { label: '30m', minutes: 30 },
  { label: '1h', minutes: 60 },
];

export const MIN_TIMEFRAME = 1;
export const MAX_TIMEFRAME = 300;

/** The custom form's entry as minutes: the leading whole number, only from 1 to 300. */
export function parseCustomTimeframe(text: string): number | null {
  const minutes = Number.parseInt(text, 10);
  if (Number.isNaN(minutes) || minutes < MIN_TIMEFRAME || minutes > MAX_TIMEFRAME) return null;
  return minutes;
}

/** "90" minutes reads "1.5h", "5" reads "5m". */
export function timeframeLabel(minutes: number): string {
  return minutes >= 60 ? `${minutes / 60}h` : `${minutes}m`;
}

/** The chart kit's period: hours (possibly fractional) from an hour up, minutes below. */
export function periodFor(minutes: number): { type: 'minute' | 'hour'; span: number } {
  return minutes >= 60 ? { type: 'hour', span: minutes / 60 } : { type: 'minute', span: minutes };
}

export interface ChartInstrument {
  instrumentId: number;
  underlying?: string;
  optionType: string;
  strike: number | string;
}

export function isSpotChart({ instrumentId, optionType, strike }: ChartInstrument): boolean {
  return optionType === 'SPOT' || strike === 'SPOT' || instrumentId === SPOT_IDS.NIFTY || instrumentId === SPOT_IDS.SENSEX;
}

export function chartTitle(instrument: ChartInstrument, minutes: number): string {
  const tf = timeframeLabel(minutes);
  const underlying = instrument.underlying ?? '';
  if (isSpotChart(instrument)) return `${underlying} SPOT - ${tf}`;
  return `${underlying} ${instrument.strike} ${instrument.optionType} - ${tf}`;
}

/** CPR levels are asked for by index name; anything but NIFTY's spot is SENSEX. */
export function cprIndexFor(instrumentId: number): 'nifty' | 'sensex' {
  return instrumentId === SPOT_IDS.NIFTY ? 'nifty' : 'sensex';
}

/**
 * The two weekdays before today on the computer's calendar, older first. Exchange holidays
 * are not known here, so a holiday simply yields an empty day.
 */
export function previousWeekdays(today: Date): [Date, Date] {
  const days: Date[] = [];
  const day = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 12);
  while (days.length < 2) {
    day.setDate(day.getDate() - 1);
    const weekday = day.getDay();
    if (weekday !== 0 && weekday !== 6) days.push(new Date(day));
  }
  return [days[1], days[0]];
}

export function statisticsLine(historyCount: number, tickCount: number, candleCount: number): string {
  return `${historyCount} hist • ${tickCount} ticks • ${candleCount} candles`;
}
