// Where the two companion services listen. The host always starts them on these ports;
// tests and the browser end-to-end suite start their own copies on free ports and pass
// those addresses in instead.
export const MARKET_DATA_BASE_URL = 'http://127.0.0.1:5001';
export const INTERACTIVE_BASE_URL = 'http://127.0.0.1:5002';
export const MARKET_DATA_STREAM_URL = 'ws://127.0.0.1:5001/ws';
export const INTERACTIVE_STREAM_URL = 'ws://127.0.0.1:5002/ws';

export function streamUrlFor(httpBase: string): string {
  return `${httpBase.replace(/\/+$/, '').replace(/^http/, 'ws')}/ws`;
}
