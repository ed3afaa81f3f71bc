import { describe, expect, it, vi } from 'vitest';
import {
  createHostWindow,
  getWindowByLabel,
  isInsideHost,
  listenHost,
  type HostBridge,
  type HostWindowOptions,
  type ServiceLogRecord,
} from './host';

// Behaves like the injected bridge: listeners kept in the page, windows by label.
function fakeBridge(opts: { failCreate?: string } = {}) {
  const listeners = new Map<number, { event: string; handler: (m: { event: string; payload: unknown }) => void }>();
  const windows = new Set<string>(['main']);
  let nextId = 1;
  const bridge: HostBridge = {
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    findWindow: async (label) => windows.has(label),
    createWindow: vi.fn(async (options: HostWindowOptions & { label: string }) => {
      if (opts.failCreate) throw new Error(opts.failCreate);
      if (windows.has(options.label)) return false;
      windows.add(options.label);
      return true;
    }),
    showWindow: vi.fn(async () => undefined),
    focusWindow: vi.fn(async () => undefined),
  };
  const dispatch = (event: string, payload: unknown) => {
    for (const l of Array.from(listeners.values())) if (l.event === event) l.handler({ event, payload });
  };
  return { scope: { __kestrelHost: bridge }, bridge, dispatch, windows };
}

const dashboard: HostWindowOptions = { url: '/?view=dashboard', title: 'Chart Dashboard', width: 1400, height: 900 };

describe('host bridge wrapper', () => {
  it('tells whether the page runs inside the host', () => {
    expect(isInsideHost({})).toBe(false);
    expect(isInsideHost(fakeBridge().scope)).toBe(true);
  });

  it('delivers events to every listener of that name until it unsubscribes', async () => {
    const host = fakeBridge();
    const first: ServiceLogRecord[] = [];
    const second: ServiceLogRecord[] = [];
    const ready: string[] = [];
    const stopFirst = await listenHost('sidecar-log', (r) => first.push(r), host.scope);
    await listenHost('sidecar-log', (r) => second.push(r), host.scope);
    await listenHost('sidecar-ready', (name) => ready.push(name), host.scope);
    const record = { service: 'marketdata', stream: 'stdout', message: 'up', timestamp: '1' };
    host.dispatch('sidecar-log', record);
    host.dispatch('sidecar-ready', 'marketdata');
    stopFirst();
    stopFirst();
    host.dispatch('sidecar-log', { ...record, message: 'later' });
    expect(first.map((r) => r.message)).toEqual(['up']);
    expect(second.map((r) => r.message)).toEqual(['up', 'later']);
    expect(ready).toEqual(['marketdata']);
  });

  it('refuses to subscribe outside the host', async () => {
    await expect(listenHost('sidecar-log', () => {}, {})).rejects.toThrow(/inside the Kestrel Zudadi host/);
  });

  it('finds windows by label and shows and focuses them', async () => {
    const host = fakeBridge();
    expect(await getWindowByLabel('dashboard', host.scope)).toBeNull();
    const main = await getWindowByLabel('main', host.scope);
    expect(main?.label).toBe('main');
    await main?.show();
    await main?.setFocus();
    expect(host.bridge.showWindow).toHaveBeenCalledWith('main');
    expect(host.bridge.focusWindow).toHaveBeenCalledWith('main');
  });

  it('creates a window with the label and options and keeps one per label', async () => {
    const host = fakeBridge();
    const onError = vi.fn();
    createHostWindow('dashboard', dashboard, host.scope).onError(onError);
    createHostWindow('dashboard', dashboard, host.scope).onError(onError);
    await vi.waitFor(() => expect(host.bridge.createWindow).toHaveBeenCalledTimes(2));
    expect(host.bridge.createWindow).toHaveBeenCalledWith({ ...dashboard, label: 'dashboard' });
    expect([...host.windows]).toEqual(['main', 'dashboard']);
    await Promise.resolve();
    expect(onError).not.toHaveBeenCalled();
  });

  it('reports a creation failure later as an error on the new window, also to late listeners', async () => {
    const host = fakeBridge({ failCreate: 'invalid window label "x y"' });
    const window = createHostWindow('x y', dashboard, host.scope);
    const early = vi.fn();
    window.onError(early);
    expect(early).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(early).toHaveBeenCalledWith('invalid window label "x y"'));
    const late = vi.fn();
    window.onError(late);
    await vi.waitFor(() => expect(late).toHaveBeenCalledTimes(1));
    expect(early).toHaveBeenCalledTimes(1);
  });
});
