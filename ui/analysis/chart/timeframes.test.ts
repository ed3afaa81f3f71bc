import { describe, expect, it } from 'vitest';
import { calendarDate } from './chartRequests';
import { chartTitle, isSpotChart, parseCustomTimeframe, periodFor, previousWeekdays } from './timeframes';

describe('custom timeframes', () => {
  it.each([
    { text: '0', minutes: null },
    { text: '301', minutes: null },
    { text: '-5', minutes: null },
    { text: '', minutes: null },
    { text: 'abc', minutes: null },
    { text: '1', minutes: 1 },
    { text: '300', minutes: 300 },
    { text: '90', minutes: 90 },
    { text: '15min', minutes: 15 },
    { text: '2.9', minutes: 2 },
  ])('"$text" gives $minutes', ({ text, minutes }) => {
    expect(parseCustomTimeframe(text)).toBe(minutes);
  });
});

describe('titles and the chart period', () => {
  const spot = { instrumentId: 26000, underlying: 'NIFTY', optionType: 'NIFTY', strike: 'SPOT' };
  const option = { instrumentId: 41_234, underlying: 'SENSEX', optionType: 'PE', strike: 82_000 };

  it.each([
    { instrument: spot, minutes: 1, title: 'NIFTY SPOT - 1m', period: { type: 'minute', span: 1 } },
    { instrument: spot, minutes: 300, title: 'NIFTY SPOT - 5h', period: { type: 'hour', span: 5 } },
    { instrument: option, minutes: 90, title: 'SENSEX 82000 PE - 1.5h', period: { type: 'hour', span: 1.5 } },
    { instrument: option, minutes: 59, title: 'SENSEX 82000 PE - 59m', period: { type: 'minute', span: 59 } },
  ])('$title', ({ instrument, minutes, title, period }) => {
    expect(chartTitle(instrument, minutes)).toBe(title);
    expect(periodFor(minutes)).toEqual(period);
  });

  it.each([
    { instrumentId: 1, optionType: 'SPOT', strike: 0, spot: true },
    { instrumentId: 1, optionType: 'CE', strike: 'SPOT', spot: true },
    { instrumentId: 26065, optionType: 'CE', strike: 1, spot: true },
    { instrumentId: 1, optionType: 'CE', strike: 1, spot: false },
  ])('spot chart: $instrumentId $optionType $strike', ({ spot: expected, ...instrument }) => {
    expect(isSpotChart(instrument)).toBe(expected);
  });
});

describe('the two previous weekdays', () => {
  it.each([
    { today: new Date(2026, 11, 14, 10), days: ['2026-12-10', '2026-12-11'] }, // Monday
    { today: new Date(2026, 11, 16, 0, 5), days: ['2026-12-14', '2026-12-15'] }, // Wednesday just after midnight
    { today: new Date(2026, 11, 13, 23, 55), days: ['2026-12-10', '2026-12-11'] }, // Sunday
    { today: new Date(2026, 11, 15, 9), days: ['2026-12-11', '2026-12-14'] }, // Tuesday
  ])('from $today', ({ today, days }) => {
    expect(previousWeekdays(today).map(calendarDate)).toEqual(days);
  });
});
