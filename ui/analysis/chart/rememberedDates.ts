// Time labels of a chart, formatted once. Only the chart chunks reach this through the kit's
// options; it imports nothing of the kit but its types.
import type { FormatDate } from 'klinecharts';

/** How many formatted times a chart keeps: its axis labels and legend times, many times over. */
const FORMATTED_TIMES_KEPT = 512;

/**
 * The kit's date formatting (`format`), remembered per time and template. Every live candle
 * makes the kit label the time axis and the legend again, each label through the zone-aware
 * `formatToParts`, though the labels of a minute never change.
 */
export function rememberedDates(format: (dateTimeFormat: Intl.DateTimeFormat, timestamp: number, template: string) => string): FormatDate {
  const kept = new Map<string, string>();
  let zone: Intl.DateTimeFormat | null = null;
  return ({ dateTimeFormat, timestamp, template }) => {
    // A new zone (the chart's time zone changed) makes every kept label stale.
    if (dateTimeFormat !== zone) {
      kept.clear();
      zone = dateTimeFormat;
    }
    const key = `${template}|${timestamp}`;
    let text = kept.get(key);
    if (text === undefined) {
      if (kept.size >= FORMATTED_TIMES_KEPT) kept.clear();
      text = format(dateTimeFormat, timestamp, template);
      kept.set(key, text);
    }
    return text;
  };
}
