// The stream clients over a real WebSocket on loopback, with the `ws` package standing in
// for the browser's socket: message framing, pong and reconnection after a restart.
import type { AddressInfo } from 'node:net';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import WebSocket, { WebSocketServer } from 'ws';
import { createInteractiveStream, type SocketLike, type StreamClient } from './streamClient';

let server: WebSocketServer | null = null;
let client: StreamClient | null = null;

function listen(port = 0): Promise<WebSocketServer> {
  return new Promise((done) => {
    const created: WebSocketServer = new WebSocketServer({ host: '127.0.0.1', port, path: '/ws' }, () => done(created));
  });
}

function waitFor<T>(register: (resolve: (value: T) => void) => void, timeoutMs = 5000): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timed out')), timeoutMs);
    register((value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(async () => {
  client?.disconnect();
  client = null;
  await new Promise<void>((done) => (server ? server.close(() => done()) : done()));
  server = null;
});

it('answers pings, delivers events and reconnects after the service restarts', async () => {
  server = await listen();
  const { port } = server.address() as AddressInfo;
  const pong = waitFor<string>((resolve) => server!.once('connection', (socket) => {
    socket.on('message', (data) => resolve(String(data)));
    socket.send(JSON.stringify({ event: 'ping' }));
    socket.send(JSON.stringify({ event: 'order_update', data: { AppOrderID: 5 } }));
  }));
  client = createInteractiveStream({ url: `ws://127.0.0.1:${port}/ws`, createSocket: (url) => new WebSocket(url) as unknown as SocketLike });
  const orders: unknown[] = [];
  const statuses: unknown[] = [];
  client.on('order_update', (payload) => orders.push(payload));
  client.on('status', (payload) => statuses.push(payload));
  client.connect();
  expect(await pong).toBe('{"event":"pong"}');
  await vi.waitFor(() => expect(orders).toEqual([{ AppOrderID: 5 }]));

  // Restart on the same port: the client must find it again on its own.
  for (const socket of server.clients) socket.terminate();
  await new Promise<void>((done) => server!.close(() => done()));
  await vi.waitFor(() => expect(statuses).toContain('Disconnected'));
  server = await listen(port);
  const reconnected = waitFor<void>((resolve) => server!.once('connection', () => resolve()), 6000);
  await reconnected;
  await vi.waitFor(() => expect(statuses.at(-1)).toBe('Connected'));
}, 15_000);
