// The OI series in the saved day record. A full subscription holds hundreds of series of up
// to 500 points each; written as {time, oi} records a day comes to over 10 MB, twice what a
// web view lets one origin keep, and the save would fail from mid-morning on. Each series is
// therefore written as one flat list of numbers: the first time and OI, then for every later
// point the change in time and the change in OI since the point before it. Changes are small
// numbers, so the text is a fraction of the size and reads back to exactly the same points.
import { isRecord } from '../../services/fieldReading';

export interface SeriesPoint {
  time: number;
  oi: number;
}

type Series = Readonly<Record<string, readonly SeriesPoint[]>>;

export function encodeSeries(points: readonly SeriesPoint[]): number[] {
  const out: number[] = [];
  let time = 0;
  let oi = 0;
  for (const point of points) {
    out.push(point.time - time, point.oi - oi);
    time = point.time;
    oi = point.oi;
  }
  return out;
}

/** Reads a flat list back into points; a list of point records (older saves) is taken as it is. */
export function decodeSeries(saved: unknown): SeriesPoint[] {
  if (!Array.isArray(saved)) return [];
  if (saved.some((item) => typeof item !== 'number')) {
    return saved.filter((p): p is SeriesPoint => isRecord(p) && typeof p.time === 'number' && typeof p.oi === 'number').map((p) => ({ time: p.time, oi: p.oi }));
  }
  const points: SeriesPoint[] = [];
  let time = 0;
  let oi = 0;
  for (let i = 0; i + 1 < saved.length; i += 2) {
    time += saved[i] as number;
    oi += saved[i + 1] as number;
    points.push({ time, oi });
  }
  return points;
}

/** index → expiry → series key → flat list. */
export function encodeSeriesByIndex(byIndex: Readonly<Record<string, Readonly<Record<string, Series>>>>): Record<string, Record<string, Record<string, number[]>>> {
  const out: Record<string, Record<string, Record<string, number[]>>> = {};
  for (const [index, byExpiry] of Object.entries(byIndex)) {
    out[index] = {};
    for (const [expiry, series] of Object.entries(byExpiry)) {
      const encoded: Record<string, number[]> = {};
      for (const [key, points] of Object.entries(series)) encoded[key] = encodeSeries(points);
      out[index][expiry] = encoded;
    }
  }
  return out;
}

export function decodeSeriesByExpiry(saved: unknown): Record<string, Record<string, SeriesPoint[]>> {
  const out: Record<string, Record<string, SeriesPoint[]>> = {};
  if (!isRecord(saved)) return out;
  for (const [expiry, series] of Object.entries(saved)) {
    if (!isRecord(series)) continue;
    const decoded: Record<string, SeriesPoint[]> = {};
    for (const [key, list] of Object.entries(series)) decoded[key] = decodeSeries(list);
    out[expiry] = decoded;
  }
  return out;
}
