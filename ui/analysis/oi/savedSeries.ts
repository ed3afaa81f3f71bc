// OI series as records saved before the packed form (savedRecord.ts) wrote them: a list of
// {time, oi} points, or one flat list of numbers (the first time and OI, then for every later
// point the change in time and in OI since the point before it). A window upgraded in the
// middle of a session still reads today's record in either form.
import { isRecord } from '../../services/fieldReading';

export interface SeriesPoint {
  time: number;
  oi: number;
}

/** Reads a flat list back into points; a list of point records is taken as it is. */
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
