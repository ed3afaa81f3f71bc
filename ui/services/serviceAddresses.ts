// Where the two companion services listen. The host always starts them on the fixed
// ports below. Tests construct clients with their own addresses; the browser end-to-end
// suite, which starts services on free ports, sets `__KZ_SERVICE_ADDRESSES__` in an init
// script before the page loads. Only loopback HTTP addresses are accepted, so nothing
// a page is given can send orders off the machine.
export const MARKET_DATA_BASE_URL = 'http://127.0.0.1:5001';
export const INTERACTIVE_BASE_URL = 'http://127.0.0.1:5002';

export interface ServiceAddresses {
  marketDataBaseUrl: string;
  interactiveBaseUrl: string;
}

declare global {
  var __KZ_SERVICE_ADDRESSES__: Partial<ServiceAddresses> | undefined;
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

export function isLoopbackHttpUrl(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  try {
    const url = new URL(value);
    return url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname) && url.username === '' && url.password === '';
  } catch {
    return false;
  }
}

export function getServiceAddresses(): ServiceAddresses {
  const override = globalThis.__KZ_SERVICE_ADDRESSES__;
  return {
    marketDataBaseUrl: isLoopbackHttpUrl(override?.marketDataBaseUrl) ? override.marketDataBaseUrl : MARKET_DATA_BASE_URL,
    interactiveBaseUrl: isLoopbackHttpUrl(override?.interactiveBaseUrl) ? override.interactiveBaseUrl : INTERACTIVE_BASE_URL,
  };
}

/** The stream address of a service: same host and port, "ws" scheme, path "/ws". */
export function streamUrlFor(httpBase: string): string {
  return `${httpBase.replace(/\/+$/, '').replace(/^http/, 'ws')}/ws`;
}
