import { describe, expect, it } from 'vitest';
import type { OIAnalysisData } from './oiAnalysisStore';
import { decodeDayRecord, encodeDayRecord, initialData } from './savedRecord';

const T = new Date(2026, 11, 15, 11, 0, 0).getTime();
const EXPIRY = '2026-12-22';
const greeks = { iv: 0.12, delta: 0.5, gamma: 0.001, theta: -14, vega: 13, rho: 2 };

function day(): OIAnalysisData {
  return {
    ...initialData(),
    selectedExpiry: EXPIRY,
    niftyOptionChains: { [EXPIRY]: [{ strike: 24000, ce_id: 11, pe_id: 12, ce_price: 101.35, pe_price: 90.05, straddle: 191.4, ce_oi: 1300, pe_oi: 2000, ce_oi_change: 300, pe_oi_change: 0, ce_greeks: greeks, pe_greeks: greeks }] },
    niftySpot: 24012.35,
    baselineSnapshots: { [EXPIRY]: { '11': { oi: 1000, ltp: 98.15, timestamp: T }, '12': { oi: 2000, ltp: 91.2, timestamp: T }, odd: { oi: 5, ltp: 1, timestamp: 3 } } },
    prevSnapshots: { [EXPIRY]: { '11': { oi: 1300, ltp: 101.35, timestamp: T + 61_000 } } },
    niftyPCRHistory: { [EXPIRY]: [{ time: T, pcr: 2, totalCeOI: 1000, totalPeOI: 2000 }, { time: T + 6_000, pcr: 1.5385, totalCeOI: 1300, totalPeOI: 2000 }] },
    oiTimeSeries: {
      NIFTY: { [EXPIRY]: { '24000_CE': [{ time: T, oi: 1000 }, { time: T + 6_000, oi: 1300 }], '24000_PE': [] } },
      SENSEX: { '2026-12-24': { '80000_CE': [{ time: T, oi: 40 }] } },
    },
    niftySpotHistory: [{ time: T, spot: 24012.35 }, { time: T + 5_001, spot: 24011.9 }],
  };
}

describe('the saved day record', () => {
  it('reads back the day it saved, with the shown index\'s OI series and without the greeks', () => {
    const saved = JSON.parse(JSON.stringify(encodeDayRecord(day(), '2026-12-15')));
    expect(saved).toMatchObject({ date: '2026-12-15', format: 2 });
    const restored = decodeDayRecord(saved);
    const { ce_greeks: _ce, pe_greeks: _pe, ...row } = day().niftyOptionChains[EXPIRY][0];
    expect(restored).toEqual({
      ...day(),
      niftyOptionChains: { [EXPIRY]: [row] },
      oiTimeSeries: { NIFTY: day().oiTimeSeries.NIFTY, SENSEX: {} },
      niftySpotHistory: [{ time: T, spot: 24012.35 }, { time: T + 5_000, spot: 24011.9 }],
    });
  });

  it('reads today\'s record as the window saved it before the packed form', () => {
    const older = {
      date: '2026-12-15',
      selectedIndex: 'SENSEX',
      selectedExpiry: EXPIRY,
      niftyOptionChains: { [EXPIRY]: [{ strike: 24000, ce_id: 11, ce_oi: 1300, ce_greeks: greeks }] },
      baselineSnapshots: { [EXPIRY]: { '11': { oi: 1000, ltp: 98.15, timestamp: T } } },
      niftyPCRHistory: { [EXPIRY]: [{ time: T, pcr: 2, totalCeOI: 1000, totalPeOI: 2000 }] },
      oiTimeSeries: { NIFTY: { [EXPIRY]: { '24000_CE': [T, 1000, 6_000, 300] } }, SENSEX: { [EXPIRY]: { '80000_PE': [{ time: T, oi: 7 }] } } },
      niftySpotHistory: [{ time: T, spot: 24012.35 }],
      oiViewMode: 'intraday',
    };
    const restored = decodeDayRecord(older);
    expect(restored).toMatchObject({
      selectedIndex: 'SENSEX',
      niftyOptionChains: older.niftyOptionChains,
      baselineSnapshots: older.baselineSnapshots,
      niftyPCRHistory: older.niftyPCRHistory,
      oiTimeSeries: { NIFTY: { [EXPIRY]: { '24000_CE': [{ time: T, oi: 1000 }, { time: T + 6_000, oi: 1300 }] } }, SENSEX: { [EXPIRY]: { '80000_PE': [{ time: T, oi: 7 }] } } },
      niftySpotHistory: older.niftySpotHistory,
      oiViewMode: 'intraday',
    });
  });

  it('drops what it cannot read, field by field', () => {
    const restored = decodeDayRecord({
      baselineSnapshots: { [EXPIRY]: { '11': { oi: 'x' }, '12': { oi: 5 } }, [`${EXPIRY}x`]: [[1], [1], [0], '*'] },
      niftySpotHistory: [[1], [1], [0], ''],
      sensexPCRHistory: { [EXPIRY]: [{ time: T, pcr: 'high' }] },
    });
    expect(restored.baselineSnapshots).toEqual({ [EXPIRY]: { '12': { oi: 5, ltp: 0, timestamp: 0 } }, [`${EXPIRY}x`]: {} });
    expect(restored.niftySpotHistory).toEqual([]);
    expect(restored.sensexPCRHistory).toEqual({ [EXPIRY]: [] });
  });
});
