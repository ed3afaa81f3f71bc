import { describe, expect, it } from 'vitest';
import {
  buildTradesCsv,
  csvFileName,
  dailyDrawdownTone,
  formatMoney,
  formatTradePrice,
  formatWinRate,
  getEquityCurve,
  getExpiryComparison,
  pnlTone,
  progressText,
  reasonTone,
  type BacktestResult,
  type BacktestScenario,
  type BacktestTrade,
} from './backtestFormat';

function scenario(id: string, trades: BacktestTrade[], expiries: string[] = []): BacktestScenario {
  return {
    summary: { scenario_id: id, label: id, trade_count: trades.length, success_rate: 0, overall_pnl: 0, avg_pnl: 0, avg_daily_pnl: 0, max_drawdown: 0 },
    expiry_summaries: expiries.map((expiry) => ({ expiry, trade_count: 1, success_rate: 100, overall_pnl: 10, max_drawdown: 0 })),
    daily_summaries: [],
    trades,
  };
}

const trade = (fields: Partial<BacktestTrade>): BacktestTrade => ({
  scenario_id: 'actual_limits',
  expiry: '2026-01-06',
  date: '2026-01-05',
  weekday: 'Mon',
  dte_bucket: '1DTE',
  side: 'CE',
  strike: 23400,
  instrument_id: 40001,
  crossover_time: '09:40:10',
  entry_time: '09:41:10',
  exit_time: '10:02:40',
  entry_price: 104.5,
  exit_price: 89.5,
  marked_vwap: 100,
  sl_price: 89.5,
  tp1_price: 119.5,
  tp2_price: 224.5,
  exit_reason: 'sl',
  pnl_rs: -3900,
  max_pnl_rs: 130,
  min_pnl_rs: -3900,
  lots: 4,
  lot_size: 65,
  qty: 260,
  tp1_hit: false,
  ...fields,
});

describe('backtest formats', () => {
  it.each([
    [formatTradePrice, 104.5, '104.50'],
    [formatTradePrice, 0, '0.00'],
    [formatTradePrice, Number.NaN, '--'],
    [formatTradePrice, undefined, '--'],
    [formatWinRate, 36.966, '36.97%'],
    [formatWinRate, null, '--%'],
    [formatMoney, 1234567.8, '12,34,567.80'],
    [formatMoney, -56374.5, '-56,374.50'],
    [formatMoney, 0, '0.00'],
    [formatMoney, Number.POSITIVE_INFINITY, '--'],
  ])('%o(%o) reads %o', (format, value, shown) => {
    expect(format(value)).toBe(shown);
  });

  it('colours P&L by sign and a daily drawdown only when there was one', () => {
    expect([pnlTone(0), pnlTone(-0.01), pnlTone(Number.NaN)]).toEqual(['profit', 'loss', 'none']);
    expect([dailyDrawdownTone(0), dailyDrawdownTone(1250), dailyDrawdownTone(undefined)]).toEqual(['none', 'loss', 'none']);
  });

  it.each([
    ['tp2', 'profit'],
    ['sl_after_tp1', 'profit'],
    ['ema_exit_after_tp1', 'profit'],
    ['SL', 'loss'],
    ['sl', 'loss'],
    ['ema_exit', 'loss'],
    ['eod', 'neutral'],
    ['', 'neutral'],
  ])('reason %o gets the %s badge', (reason, tone) => {
    expect(reasonTone(reason)).toBe(tone);
  });

  it('shows the progress percentage only when the total is known', () => {
    expect(progressText({ job_id: 'j', status: 'running', progress: { completed_expiries: 1, total_expiries: 3, active_expiries: [] } })).toBe('1/3 (33%)');
    expect(progressText({ job_id: 'j', status: 'queued', progress: { completed_expiries: 0, total_expiries: 0 } })).toBe('0/0');
  });

  it('compares expiries of either scenario in text order, with gaps where one has none', () => {
    const result: BacktestResult = {
      index_name: 'NIFTY',
      scenarios: [scenario('actual_limits', [], ['2026-01-13', '2026-01-06']), scenario('no_limits', [], ['2026-01-20', '2026-01-06'])],
      warnings: [],
    };
    const rows = getExpiryComparison(result);
    expect(rows.map((r) => r.expiry)).toEqual(['2026-01-06', '2026-01-13', '2026-01-20']);
    expect(rows[1].noLimits).toBeUndefined();
    expect(rows[2].actual).toBeUndefined();
  });

  it('draws the equity curve as the running total of trade P&L', () => {
    expect(getEquityCurve([trade({ pnl_rs: 100.1 }), trade({ pnl_rs: -50.05 }), trade({ pnl_rs: undefined })])).toEqual([100.1, 50.05, 50.05]);
  });
});

describe('trade CSV', () => {
  it('exports every trade of both scenarios under one header, without a final line feed', () => {
    const actual = [1, 2, 3].map((k) => trade({ pnl_rs: k }));
    const none = [1, 2, 3, 4, 5].map((k) => trade({ scenario_id: 'no_limits', pnl_rs: -k }));
    const csv = buildTradesCsv({ index_name: 'NIFTY', scenarios: [scenario('actual_limits', actual), scenario('no_limits', none)], warnings: [] });
    const lines = csv!.split('\n');
    expect(lines).toHaveLength(9);
    expect(lines[0]).toBe(
      'scenario_id,expiry,date,weekday,dte_bucket,side,strike,instrument_id,crossover_time,entry_time,exit_time,entry_price,exit_price,marked_vwap,sl_price,tp1_price,tp2_price,exit_reason,pnl_rs,max_pnl_rs,min_pnl_rs,lots,lot_size,qty,tp1_hit',
    );
    expect(lines[1]).toBe('actual_limits,2026-01-06,2026-01-05,Mon,1DTE,CE,23400,40001,09:40:10,09:41:10,10:02:40,104.5,89.5,100,89.5,119.5,224.5,sl,1,130,-3900,4,65,260,false');
    expect(lines[8].startsWith('no_limits,')).toBe(true);
    expect(csv!.endsWith('\n')).toBe(false);
  });

  it('quotes commas, quotes and line feeds, and leaves absent fields empty', () => {
    const csv = buildTradesCsv({
      index_name: 'NIFTY',
      scenarios: [scenario('actual_limits', [trade({ exit_reason: 'sl, then "gap"\nlate', lots: undefined })])],
      warnings: [],
    })!;
    expect(csv).toContain(',"sl, then ""gap""\nlate",');
    expect(csv).toContain(',-3900,,65,260,');
  });

  it('exports nothing without trades and names the file by index and time', () => {
    expect(buildTradesCsv({ index_name: 'SENSEX', scenarios: [scenario('actual_limits', [])], warnings: [] })).toBeNull();
    expect(csvFileName('SENSEX', 1767585700000)).toBe('backtest_sensex_1767585700000.csv');
  });
});
