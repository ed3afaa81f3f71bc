// The payoff chart's one computation: 602 evaluations (501 wide, 101 near the spot) of every
// leg, once per calmed change. Prints the time per computation for 20 legs.
import { performance } from 'node:perf_hooks';
import { computePayoff, type PayoffPosition } from '../../ui/terminal/charts/payoff';

function positions(count: number): PayoffPosition[] {
  return Array.from({ length: count }, (_, k) => {
    const long = k % 3 === 0;
    const qty = 65 * (1 + (k % 4));
    return {
      optionType: k % 2 === 0 ? 'CE' : 'PE',
      strike: 23000 + 50 * k,
      netQty: long ? qty : -qty,
      buyQty: long ? qty : 65,
      sellQty: long ? 65 : qty,
      buyAvg: 80 + k,
      sellAvg: 95 + k,
    };
  });
}

function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))]!;
}

export function runPayoffBenchmark(): void {
  const legs = positions(20);
  let sink = 0;
  for (let k = 0; k < 500; k += 1) sink += computePayoff(legs, 23500 + (k % 7))!.maxProfit;
  const timings: number[] = [];
  for (let round = 0; round < 3000; round += 1) {
    const start = performance.now();
    sink += computePayoff(legs, 23500 + (round % 11))!.maxProfit;
    timings.push(performance.now() - start);
  }
  // CPU time stays honest when other work shares the machine; wall-clock tails do not.
  const cpuStart = process.cpuUsage();
  for (let round = 0; round < 3000; round += 1) sink += computePayoff(legs, 23500 + (round % 11))!.maxProfit;
  const cpu = process.cpuUsage(cpuStart);
  if (!Number.isFinite(sink)) throw new Error('payoff went wrong');
  console.log(
    `payoff, 20 legs x 602 prices: median ${(quantile(timings, 0.5) * 1000).toFixed(1)} µs, p99 ${(quantile(timings, 0.99) * 1000).toFixed(1)} µs wall clock, ${((cpu.user + cpu.system) / 3000).toFixed(1)} µs CPU per computation (target well under 2 ms)`,
  );
}
