// A chart panel open for a full session: the rebuild from two days of 1-minute history and
// a full day's 50,000 ticks at 1 and 5 minutes (what a timeframe change or reset costs), and
// the cost of one live tick, from the stream payload to the candle handed to the chart.
import { performance } from 'node:perf_hooks';
import { buildCandles, type Candle, type Tick } from '../../ui/analysis/chart/candles';
import { ChartDataCache } from '../../ui/analysis/chart/chartCache';
import { ChartSession } from '../../ui/analysis/chart/chartSession';
import { TICK_CAP } from '../../ui/analysis/chart/liveTicks';

const ID = 26000;
const DAY_MS = 86_400_000;
const OPEN = Date.UTC(2026, 11, 15, 3, 45);

function history(): Candle[] {
  const candles: Candle[] = [];
  for (const day of [2, 1]) {
    for (let m = 0; m < 375; m++) {
      const price = 25_000 + Math.sin(m / 20) * 40;
      candles.push({ timestamp: OPEN - day * DAY_MS + m * 60_000, open: price, high: price + 3, low: price - 3, close: price + 1, volume: 1000 + m, vwap: price });
    }
  }
  return candles;
}

function ticks(count: number): Tick[] {
  const step = (375 * 60_000) / count;
  return Array.from({ length: count }, (_, i) => ({
    timestamp: OPEN + Math.floor(i * step),
    price: 25_000 + Math.sin(i / 500) * 60,
    qty: 0,
    total_traded_quantity: 1000 + i * 13,
    average_traded_price: 25_000,
  }));
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const percentile = (values: number[], p: number) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))]!;

export async function runChartBenchmarks(): Promise<void> {
  const held = history();
  const full = ticks(TICK_CAP);
  for (const minutes of [1, 5]) {
    const times: number[] = [];
    let candles = 0;
    for (let round = 0; round < 60; round++) {
      const start = performance.now();
      candles = buildCandles(held, full, minutes).length;
      if (round >= 10) times.push(performance.now() - start);
    }
    console.log(`chart rebuild, ${held.length} history candles + ${full.length} ticks at ${minutes} min -> ${candles} candles: median ${median(times).toFixed(2)} ms, p95 ${percentile(times, 0.95).toFixed(2)} ms (target < 30 ms)`);
  }

  // One live tick through a session whose chart holds a full day, as the stream delivers it.
  const now = OPEN + 376 * 60_000;
  const session = new ChartSession({
    instrumentId: ID,
    source: { history: async () => held, ticks: async () => full.slice() },
    cache: new ChartDataCache(() => now),
    now: () => now,
    log: () => {},
  });
  let drawn: Candle[] = [];
  session.attachSurface({ newestCandle: () => drawn[drawn.length - 1] ?? null, reset: () => void (drawn = session.buildInitial(1)) });
  session.setLiveUpdate((candle) => {
    if (drawn[drawn.length - 1]?.timestamp === candle.timestamp) drawn[drawn.length - 1] = candle;
    else drawn.push(candle);
  });
  await session.load();
  const ROUNDS = 200_000;
  const payloads = Array.from({ length: 1000 }, (_, i) => ({
    exchange_instrument_id: ID,
    last_traded_price: 25_010 + (i % 40) / 4,
    last_traded_quantity: 25,
    total_traded_quantity: 700_000 + i * 25,
    average_traded_price: 25_001.5,
    timestamp: now + i * 50,
  }));
  const cpuStart = process.cpuUsage();
  const start = performance.now();
  for (let round = 0; round < ROUNDS; round++) {
    const payload = payloads[round % payloads.length]!;
    payload.total_traded_quantity += 25;
    session.handleEvent('touchline', payload);
  }
  const wall = ((performance.now() - start) * 1000) / ROUNDS;
  const cpu = process.cpuUsage(cpuStart);
  const cpuPerTick = (cpu.user + cpu.system) / ROUNDS;
  console.log(`chart live tick (touchline -> held tick -> live candle, ${session.heldTicks.length} ticks held after ${ROUNDS} with the 50,000 -> 30,000 cut): ${wall.toFixed(2)} µs wall, ${cpuPerTick.toFixed(2)} µs CPU per tick (target < 50 µs)`);
}
