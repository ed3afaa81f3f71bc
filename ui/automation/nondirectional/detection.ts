// Grouping the open option positions into strategies: the trader's own groupings first,
// then shorts paired into straddles and strangles per index, then longs attached as hedges.
import type { Underlying } from '../../state/orderRecords';
import type { ManualStrategy, NdPosition, Strategy } from './types';

export function getOpenOptionPositions(positions: Iterable<NdPosition>): NdPosition[] {
  const open: NdPosition[] = [];
  for (const position of positions) {
    if ((position.optionType === 'CE' || position.optionType === 'PE') && position.netQty !== 0) open.push(position);
  }
  return open;
}

const sameId = (a: number | string, b: number | string) => String(a) === String(b);

/** Nearest whole number, halves up. */
const roundHalfUp = (value: number) => Math.floor(value + 0.5);

function buildManual(manual: ManualStrategy, legs: NdPosition[]): Strategy {
  const ce = legs.find((leg) => leg.optionType === 'CE' && leg.netQty < 0) ?? null;
  const pe = legs.find((leg) => leg.optionType === 'PE' && leg.netQty < 0) ?? null;
  let strike: number;
  if (ce && pe) strike = ce.strike === pe.strike ? ce.strike : roundHalfUp((ce.strike + pe.strike) / 2);
  else strike = (ce ?? pe ?? legs[0]!).strike;
  return {
    id: manual.id,
    type: manual.name,
    isManual: true,
    name: manual.name,
    underlying: legs[0]!.underlying,
    strike,
    ce,
    pe,
    ceHedges: legs.filter((leg) => leg.optionType === 'CE' && leg.netQty > 0),
    peHedges: legs.filter((leg) => leg.optionType === 'PE' && leg.netQty > 0),
  };
}

function pairShorts(underlying: Underlying, calls: NdPosition[], puts: NdPosition[]): Strategy[] {
  const strategies: Strategy[] = [];
  for (let i = 0; i < Math.max(calls.length, puts.length); i += 1) {
    const ce = calls[i] ?? null;
    const pe = puts[i] ?? null;
    const base = { isManual: false, underlying, ce, pe, ceHedges: [], peHedges: [] };
    if (ce && pe && ce.strike === pe.strike) {
      strategies.push({ ...base, id: `${underlying}_${ce.strike}_STRADDLE`, type: 'Straddle', strike: ce.strike });
    } else if (ce && pe) {
      strategies.push({
        ...base,
        id: `${underlying}_${ce.strike}_${pe.strike}_STRANGLE`,
        type: 'Strangle',
        strike: roundHalfUp((ce.strike + pe.strike) / 2),
      });
    } else {
      const leg = (ce ?? pe)!;
      strategies.push({ ...base, id: `SINGLE_${leg.instrumentId}`, type: 'Single Leg', strike: leg.strike });
    }
  }
  return strategies;
}

/** Manual strategies (in their stored order) followed by the automatic ones. */
export function detectStrategies(positions: Iterable<NdPosition>, manualStrategies: readonly ManualStrategy[]): Strategy[] {
  const open = getOpenOptionPositions(positions);
  const grouped = new Set<NdPosition>();
  const manual: Strategy[] = [];
  for (const strategy of manualStrategies) {
    const legs = open.filter((position) => strategy.legIds.some((id) => sameId(id, position.instrumentId)));
    if (legs.length === 0) continue;
    for (const leg of legs) grouped.add(leg);
    manual.push(buildManual(strategy, legs));
  }

  const shortsByUnderlying = new Map<Underlying, { calls: NdPosition[]; puts: NdPosition[] }>();
  const longs: NdPosition[] = [];
  for (const position of open) {
    if (grouped.has(position)) continue;
    if (position.netQty > 0) {
      longs.push(position);
      continue;
    }
    let group = shortsByUnderlying.get(position.underlying);
    if (!group) shortsByUnderlying.set(position.underlying, (group = { calls: [], puts: [] }));
    (position.optionType === 'CE' ? group.calls : group.puts).push(position);
  }
  const automatic: Strategy[] = [];
  for (const [underlying, { calls, puts }] of shortsByUnderlying) automatic.push(...pairShorts(underlying, calls, puts));

  // A long that hedges nothing of its own kind is not part of any strategy and is not shown.
  for (const long of longs) {
    const home = automatic.find(
      (strategy) => strategy.underlying === long.underlying && (long.optionType === 'CE' ? strategy.ce : strategy.pe) !== null,
    );
    if (home) (long.optionType === 'CE' ? home.ceHedges : home.peHedges).push(long);
  }
  return [...manual, ...automatic];
}

/** Positions the create-strategy dialog offers: open option positions no manual strategy holds. */
export function getUngroupedPositions(positions: Iterable<NdPosition>, manualStrategies: readonly ManualStrategy[]): NdPosition[] {
  return getOpenOptionPositions(positions).filter(
    (position) => !manualStrategies.some((strategy) => strategy.legIds.some((id) => sameId(id, position.instrumentId))),
  );
}
