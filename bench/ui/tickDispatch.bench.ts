// One firehose tick on the terminal's page thread: the batched message of every leg's delta
// (2 indices x 4 expiries x 81 strikes x CE/PE, with greeks) from socket text through the
// market data stream client and the window's wiring into the option chain store, with the
// store's readers subscribed. The whole of it is one task that a frame may wait behind.
import { performance } from 'node:perf_hooks';
import { createMarketDataStream } from '../../ui/services/streamClient';
import type { SocketLike } from '../../ui/services/socketTypes';
import { createOptionChainStore, type ChainRow, type OptionChains } from '../../ui/state/optionChainStore';
import { createOrderEventRecorder, createOrdersStore } from '../../ui/state/ordersStore';
import type { OrderRecord } from '../../ui/state/orderRecords';
import { createSelectionStore } from '../../ui/state/selectionStore';
import { OrderEventListeners } from '../../ui/terminal/shell/orderHandlers';
import { digestTerminalStream } from '../../ui/terminal/shell/terminalStreamDigest';
import { wireStreams } from '../../ui/terminal/shell/wiring';

const EXPIRIES = ['2026-12-15', '2026-12-22', '2026-12-29', '2027-01-05'];
const STRIKES = 81;
const INDICES = [
  { name: 'nifty', base: 24000, step: 50, idBase: 40000 },
  { name: 'sensex', base: 80000, step: 100, idBase: 80000 },
] as const;

function chainsOf(index: (typeof INDICES)[number]): OptionChains {
  const chains: Record<string, ChainRow[]> = {};
  EXPIRIES.forEach((expiry, e) => {
    chains[expiry] = Array.from({ length: STRIKES }, (_, s) => {
      const id = index.idBase + e * 1000 + s * 2;
      return { strike: index.base + s * index.step, ce_id: id, pe_id: id + 1, ce_price: 100 + s, pe_price: 180 - s, straddle: 280, ce_oi: 1000, pe_oi: 1000 };
    });
  });
  return chains;
}

/** A tick as the service frames it for a client that asked for batches. */
function tickMessage(round: number): string {
  const deltas: string[] = [];
  for (const index of INDICES) {
    EXPIRIES.forEach((expiry, e) => {
      for (let s = 0; s < STRIKES; s += 1) {
        for (const type of ['CE', 'PE']) {
          const id = index.idBase + e * 1000 + s * 2 + (type === 'PE' ? 1 : 0);
          const price = (50 + ((s * 7 + round) % 400)).toFixed(2);
          deltas.push(
            `{"index":"${index.name}","expiry":"${expiry}","strike":${index.base + s * index.step},"option_type":"${type}","price":${price},"instrument_id":${id},"greeks":{"iv":0.1412,"delta":0.5123,"gamma":0.0012,"theta":-12.41,"vega":8.123,"rho":1.234}}`,
          );
        }
      }
    });
  }
  return `{"event":"option_chain_deltas","data":[${deltas.join(',')}]}`;
}

class ServerSocket implements SocketLike {
  readyState = 1;
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onerror: SocketLike['onerror'] = null;
  onclose: SocketLike['onclose'] = null;
  send(): void {}
  close(): void {}
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

export function runTickDispatchBenchmark(): void {
  let socket = new ServerSocket();
  const marketDataStream = createMarketDataStream({
    url: 'ws://127.0.0.1:1/ws',
    createSocket: () => (socket = new ServerSocket()),
  });
  const quiet = { connect() {}, disconnect() {}, subscribe: () => () => {}, subscribeBatch: () => () => {} };
  const chain = createOptionChainStore();
  const orders = createOrdersStore({ autoPersist: false });
  const log = console.log;
  console.log = () => {};
  const unwire = wireStreams({
    interactiveStream: quiet,
    marketDataStream,
    selection: createSelectionStore(),
    chain,
    orders,
    recordOrderEvent: createOrderEventRecorder(orders),
    orderEvents: new OrderEventListeners<OrderRecord>(),
    showToast: () => {},
  });
  console.log = log;
  chain.getState().handleFullUpdate({ nifty_option_chains: chainsOf(INDICES[0]), sensex_option_chains: chainsOf(INDICES[1]) });
  // The window's readers: frame-sampled panels comparing a chain list, the top bar's expiry keys.
  let seen = 0;
  for (let i = 0; i < 8; i += 1) chain.subscribe((state, previous) => void (seen += state.niftyOptionChains !== previous.niftyOptionChains ? 1 : 0));
  chain.subscribe((state) => void (seen += Object.keys(state.niftyOptionChains).sort().join('\n').length));

  const messages = Array.from({ length: 16 }, (_, i) => tickMessage(i));
  const deliver = (text: string) => socket.onmessage?.({ data: text });
  for (let i = 0; i < 50; i += 1) deliver(messages[i % messages.length]!);
  const whole: number[] = [];
  const cpu: number[] = [];
  const parse: number[] = [];
  for (let round = 0; round < 300; round += 1) {
    const text = messages[round % messages.length]!;
    const t0 = performance.now();
    JSON.parse(text);
    const t1 = performance.now();
    const c1 = process.cpuUsage();
    deliver(text);
    whole.push(performance.now() - t1);
    const used = process.cpuUsage(c1);
    cpu.push((used.user + used.system) / 1000);
    parse.push(t1 - t0);
  }
  // The terminal's own path: its socket worker parses and packs the tick (terminalStreamDigest.ts),
  // the page builds the records from the packed numbers and applies them.
  const digest: number[] = [];
  const packedWhole: number[] = [];
  const packedCpu: number[] = [];
  for (let round = 0; round < 300; round += 1) {
    const text = messages[round % messages.length]!;
    const t0 = performance.now();
    const [packed] = digestTerminalStream([text]);
    const t1 = performance.now();
    const c1 = process.cpuUsage();
    deliver(packed as unknown as string);
    packedWhole.push(performance.now() - t1);
    const used = process.cpuUsage(c1);
    packedCpu.push((used.user + used.system) / 1000);
    digest.push(t1 - t0);
  }
  // Every tenth firehose tick moves the open interest of about half the legs, one message each.
  const oiTexts: string[] = [];
  for (const index of INDICES) {
    EXPIRIES.forEach((expiry, e) => {
      for (let s = 0; s < STRIKES; s += 2) {
        const id = index.idBase + e * 1000 + s * 2;
        oiTexts.push(`{"event":"oi_update","data":{"index":"${index.name}","expiry":"${expiry}","strike":${index.base + s * index.step},"option_type":"CE","open_interest":${1000 + s},"instrument_id":${id}}}`);
      }
    });
  }
  const oi: number[] = [];
  for (let round = 0; round < 100; round += 1) {
    const t0 = performance.now();
    for (const text of oiTexts) deliver(text);
    oi.push(performance.now() - t0);
  }
  unwire();
  console.log(
    `tick packed by the terminal's socket worker: worker parse and pack median ${median(digest).toFixed(2)} ms; page packed tick -> option chain store median ${median(packedWhole).toFixed(2)} ms (${median(packedCpu).toFixed(2)} ms CPU)`,
  );
  console.log(`open-interest step (${oiTexts.length} oi_update messages in one delivery): median ${median(oi).toFixed(2)} ms`);
  const legs = 2 * EXPIRIES.length * STRIKES * 2;
  console.log(
    `tick message (${legs} deltas, ${(messages[0]!.length / 1024).toFixed(0)} KiB) socket text -> option chain store: median ${median(whole).toFixed(2)} ms per tick (${median(cpu).toFixed(2)} ms CPU), of which parsing ${median(parse).toFixed(2)} ms; ${Math.round((legs * 1000) / median(whole)).toLocaleString('en-US')} deltas/s (${seen > 0 ? 'readers woken' : 'no reader woken'})`,
  );
}
