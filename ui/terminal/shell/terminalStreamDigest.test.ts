import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isPackedDeltas } from '../../services/deltaPacking';
import { BATCH_WINDOW_MS, startSocketRelay, type RelayCommand, type RelayEvent, type RelayItem } from '../../services/socketRelay';
import { createInteractiveStream, createMarketDataStream } from '../../services/streamClient';
import { FakeSocket } from '../../services/testFakes';
import { createOptionChainStore } from '../../state/optionChainStore';
import { createOrderEventRecorder, createOrdersStore } from '../../state/ordersStore';
import type { OrderRecord } from '../../state/orderRecords';
import { createSelectionStore } from '../../state/selectionStore';
import { OrderEventListeners } from './orderHandlers';
import { digestTerminalStream } from './terminalStreamDigest';
import { wireStreams } from './wiring';

const text = (event: string, data: unknown) => JSON.stringify({ event, data });

const greeks = (iv: number) => ({ iv, delta: 0.5123, gamma: 0.000412, theta: -12.5, vega: 8.25, rho: -0.0 });

/** A delta as the market data service writes it: its fields in its order. */
function delta(index: string, expiry: string, strike: number, type: 'CE' | 'PE', price: number, id: number, withGreeks = true) {
  const base = { index, expiry, strike, option_type: type, price, instrument_id: id };
  return withGreeks ? { ...base, greeks: greeks(price / 1000) } : base;
}

const NIFTY = '2026-12-22';
const SENSEX = '2026-12-24';

function fullChain() {
  const rows = (base: number, step: number, idBase: number) =>
    Array.from({ length: 4 }, (_, s) => ({
      strike: base + s * step,
      ce_id: idBase + s * 2,
      pe_id: idBase + s * 2 + 1,
      ce_price: 200 - s * 10,
      pe_price: 100 + s * 10,
      straddle: 300,
      ce_oi: 1000,
      pe_oi: 2000,
    }));
  return text('option_chain_update', {
    nifty_spot: 24100,
    sensex_spot: 80100,
    nifty_option_chains: { [NIFTY]: rows(24000, 50, 100) },
    sensex_option_chains: { [SENSEX]: rows(80000, 100, 200) },
  });
}

const tick = [
  delta('nifty', NIFTY, 24000, 'CE', 201.5, 100),
  delta('nifty', NIFTY, 24000, 'PE', 99.25, 101),
  delta('sensex', SENSEX, 80100, 'CE', 190.05, 202),
  // A leg named twice in one tick: the later price is the one that stays.
  delta('nifty', NIFTY, 24000, 'CE', 202.75, 100),
  // A leg the chain does not hold.
  delta('nifty', NIFTY, 99999, 'PE', 1, 999),
];

/** Each case is a run of socket texts after the full chain; the digested path must end where the raw one does. */
const cases: { name: string; texts: string[]; packed: boolean }[] = [
  { name: 'a tick as the service writes it', texts: [text('option_chain_deltas', tick)], packed: true },
  {
    name: 'deltas without greeks, and a list mixing both',
    texts: [
      text('option_chain_deltas', tick.map((d) => ({ ...d, greeks: undefined }))),
      text('option_chain_deltas', [delta('nifty', NIFTY, 24050, 'CE', 190, 102, false), delta('nifty', NIFTY, 24050, 'PE', 111, 103)]),
    ],
    packed: true,
  },
  {
    name: 'ticks between other events, in their order',
    texts: [
      text('spot_update', { index: 'nifty', spot: 24123.5 }),
      text('option_chain_deltas', tick),
      text('touchline', { exchange_instrument_id: 26000, last_traded_price: 24120 }),
      text('option_chain_delta', delta('nifty', NIFTY, 24000, 'CE', 150, 100)),
      text('oi_updates', [{ index: 'nifty', expiry: NIFTY, strike: 24000, option_type: 'CE', open_interest: 1500, instrument_id: 100 }]),
      text('option_chain_deltas', [delta('nifty', NIFTY, 24000, 'CE', 151, 100)]),
    ],
    packed: true,
  },
  // Not the service's shape: the list goes through as text and the page parses it.
  { name: 'a strike written as text', texts: [text('option_chain_deltas', [{ ...tick[0], strike: '24000' }, tick[1]])], packed: false },
  { name: 'a field the service does not write', texts: [text('option_chain_deltas', [{ ...tick[0], ltp: 5 }])], packed: false },
  {
    name: 'fields in another order',
    texts: [text('option_chain_deltas', [{ option_type: 'CE', index: 'nifty', expiry: NIFTY, strike: 24000, price: 5, instrument_id: 100 }])],
    packed: false,
  },
  { name: 'a greek left empty', texts: [text('option_chain_deltas', [{ ...tick[0], greeks: { ...greeks(0.2), vega: null } }])], packed: false },
  { name: 'an item that is not a record', texts: [text('option_chain_deltas', [tick[0], null, tick[1]])], packed: false },
  { name: 'a list that is not JSON', texts: ['{"event":"option_chain_deltas","data":[{"index":'], packed: false },
];

/** The terminal's stores wired to a market data stream fed the given items, as a page socket would hand them. */
function terminalFedWith(items: readonly RelayItem[]) {
  FakeSocket.reset();
  const chain = createOptionChainStore();
  const orders = createOrdersStore();
  const marketData = createMarketDataStream({ url: 'ws://md/ws', createSocket: (url) => new FakeSocket(url) });
  const heard: string[] = [];
  for (const event of ['option_chain_delta', 'touchline', 'spot_update', 'oi_update']) {
    marketData.on(event, (payload) => heard.push(`${event} ${JSON.stringify(payload)}`));
  }
  marketData.subscribeBatch('option_chain_delta', (payloads) => heard.push(`batch of ${payloads.length}`));
  const unwire = wireStreams({
    interactiveStream: createInteractiveStream({ url: 'ws://ia/ws', createSocket: (url) => new FakeSocket(url) }),
    marketDataStream: marketData,
    selection: createSelectionStore(),
    chain,
    orders,
    recordOrderEvent: createOrderEventRecorder(orders),
    orderEvents: new OrderEventListeners<OrderRecord>(),
    showToast: () => {},
  });
  const socket = FakeSocket.instances.find((s) => s.url.startsWith('ws://md'))!;
  socket.serverOpen();
  socket.serverSend(fullChain());
  for (const item of items) socket.onmessage?.({ data: item });
  const { niftyOptionChains, sensexOptionChains, niftySpot, ltpMap, ltpVersion } = chain.getState();
  unwire();
  return { heard, state: { niftyOptionChains, sensexOptionChains, niftySpot, ltp: [...ltpMap], ltpVersion } };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the terminal's stream digest", () => {
  it.each(cases)('leaves every store and listener as the raw stream does: $name', ({ texts, packed }) => {
    const digested = digestTerminalStream(texts);
    expect(digested.some(isPackedDeltas)).toBe(packed);
    expect(digested.filter((item) => typeof item === 'string')).toEqual(texts.filter((t) => !packed || !t.startsWith('{"event":"option_chain_deltas"')));

    const raw = terminalFedWith(texts);
    const viaWorker = terminalFedWith(digested);
    // Texts, so a field in another order or a number turned text would show.
    expect(viaWorker.heard).toEqual(raw.heard);
    expect(JSON.stringify(viaWorker.state)).toBe(JSON.stringify(raw.state));
    expect(viaWorker.state).toEqual(raw.state);
  });

  it('hands a tick over at once, after what came before it, and moves its buffers instead of copying them', () => {
    const posted: { event: RelayEvent; transfer: Transferable[] }[] = [];
    const port = {
      onmessage: null as ((event: { data: RelayCommand }) => void) | null,
      postMessage: (event: RelayEvent, transfer: Transferable[] = []) => void posted.push({ event, transfer }),
    };
    let now = 0;
    const timers: Array<() => void> = [];
    startSocketRelay(port, (url) => new FakeSocket(url), { now: () => now, setTimeout: (run) => void timers.push(run) }, digestTerminalStream);
    port.onmessage?.({ data: { type: 'open', url: 'ws://md/ws' } });
    const socket = FakeSocket.latest();
    socket.serverOpen();
    const touchline = text('touchline', { exchange_instrument_id: 26000 });
    socket.serverSend(touchline);
    now = 1;
    // Inside the window opened by the touchline: this one waits for the timer.
    socket.serverSend(text('spot_update', { index: 'nifty', spot: 1 }));
    now = 2;
    socket.serverSend(text('option_chain_deltas', tick));
    const batches = posted.filter(({ event }) => event.type === 'messages');
    expect(batches).toHaveLength(2);
    const [first, second] = batches.map(({ event }) => (event.type === 'messages' ? event.texts : []));
    expect(first).toEqual([touchline]);
    expect(second).toHaveLength(2);
    expect(second![0]).toBe(text('spot_update', { index: 'nifty', spot: 1 }));
    const packed = second![1];
    expect(isPackedDeltas(packed)).toBe(true);
    if (!isPackedDeltas(packed)) return;
    expect(batches[1]!.transfer).toEqual(expect.arrayContaining([packed.numbers.buffer, packed.codes.buffer, packed.hasGreeks.buffer]));

    // What follows the tick waits for the window again; the earlier timer finds nothing to send.
    socket.serverSend(touchline);
    now = 2 + BATCH_WINDOW_MS;
    timers.splice(0).forEach((run) => run());
    const after = posted.filter(({ event }) => event.type === 'messages').slice(2).map(({ event }) => (event.type === 'messages' ? event.texts : []));
    expect(after).toEqual([[touchline]]);
  });
});
