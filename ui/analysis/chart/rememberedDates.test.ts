import { describe, expect, it } from 'vitest';
import { rememberedDates } from './rememberedDates';

const india = new Intl.DateTimeFormat('en', { timeZone: 'Asia/Kolkata', hour12: false, hour: '2-digit', minute: '2-digit' });
const london = new Intl.DateTimeFormat('en', { timeZone: 'Europe/London', hour12: false, hour: '2-digit', minute: '2-digit' });
const NINE_FIFTEEN_IST = Date.UTC(2025, 0, 6, 3, 45);

describe('time labels are formatted once per time and template', () => {
  it('gives what the formatter gives, asking it again only for another time, template or zone', () => {
    const asked: string[] = [];
    const format = (zone: Intl.DateTimeFormat, timestamp: number, template: string) => {
      asked.push(template);
      return `${template}:${zone.format(timestamp)}`;
    };
    const formatDate = rememberedDates(format);
    const label = (dateTimeFormat: Intl.DateTimeFormat, timestamp: number, template: string) => formatDate({ dateTimeFormat, timestamp, template, type: 'xAxis' });

    expect(label(india, NINE_FIFTEEN_IST, 'HH:mm')).toBe('HH:mm:09:15');
    expect(label(india, NINE_FIFTEEN_IST, 'HH:mm')).toBe('HH:mm:09:15');
    expect(asked).toHaveLength(1);
    expect(label(india, NINE_FIFTEEN_IST, 'MM-DD HH:mm')).toBe('MM-DD HH:mm:09:15');
    expect(label(india, NINE_FIFTEEN_IST + 60_000, 'HH:mm')).toBe('HH:mm:09:16');
    expect(asked).toHaveLength(3);
    // The chart moved to another zone: a label kept from before would show the wrong hour.
    expect(label(london, NINE_FIFTEEN_IST, 'HH:mm')).toBe('HH:mm:03:45');
    expect(label(india, NINE_FIFTEEN_IST, 'HH:mm')).toBe('HH:mm:09:15');
    expect(asked).toHaveLength(5);
  });

  it('keeps a bounded number of labels however long the chart runs', () => {
    let asked = 0;
    const formatDate = rememberedDates((_zone, timestamp) => {
      asked += 1;
      return String(timestamp);
    });
    for (let minute = 0; minute < 5000; minute++) formatDate({ dateTimeFormat: india, timestamp: minute * 60_000, template: 'HH:mm', type: 'xAxis' });
    // The first minute was dropped long ago and is formatted anew.
    formatDate({ dateTimeFormat: india, timestamp: 0, template: 'HH:mm', type: 'xAxis' });
    expect(asked).toBe(5001);
  });
});
