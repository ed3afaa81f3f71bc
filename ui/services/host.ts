// The UI's one door to the native host. Inside the host the main window's page has
// `window.__kestrelHost` (injected by the host before any page script runs); in a plain browser,
// and in every other window, it is absent and `isInsideHost()` says so.

/** One line of service output or one supervisor message, as the host sends it. */
export interface ServiceLogRecord {
  service: string;
  stream: 'stdout' | 'stderr' | 'system' | 'error';
  message: string;
  /** Whole seconds since 1970 UTC, as decimal text. */
  timestamp: string;
}

/** Host events and their payloads. */
export interface HostEventMap {
  'sidecar-log': ServiceLogRecord;
  /** The service that reported it listens. */
  'sidecar-ready': string;
}

export type HostEventName = keyof HostEventMap;

export interface HostWindowOptions {
  /** A path of the application's files, optionally with a query: "/?view=dashboard". */
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth?: number;
  minHeight?: number;
  resizable?: boolean;
  center?: boolean;
}

/** What the host injects. Kept structural so tests can hand in a fake. */
export interface HostBridge {
  listen(event: string, handler: (message: { event: string; payload: unknown }) => void): number;
  unlisten(id: number): void;
  findWindow(label: string): Promise<boolean>;
  createWindow(options: HostWindowOptions & { label: string }): Promise<boolean>;
  showWindow(label: string): Promise<void>;
  focusWindow(label: string): Promise<void>;
}

type BridgeScope = { __kestrelHost?: HostBridge };

function defaultScope(): BridgeScope {
  return globalThis as BridgeScope;
}

export function getHostBridge(scope: BridgeScope = defaultScope()): HostBridge | null {
  return scope.__kestrelHost ?? null;
}

/** True in the host's main window; false in a browser and in the host's other windows. */
export function isInsideHost(scope: BridgeScope = defaultScope()): boolean {
  return getHostBridge(scope) !== null;
}

function requireBridge(scope: BridgeScope): HostBridge {
  const bridge = getHostBridge(scope);
  if (!bridge) throw new Error('Not running inside the Kestrel Zudadi host');
  return bridge;
}

/**
 * Subscribes to a host event. Events sent before this call are not replayed. Resolves to the
 * function that unsubscribes; rejects outside the host.
 */
export async function listenHost<K extends HostEventName>(
  event: K,
  handler: (payload: HostEventMap[K]) => void,
  scope: BridgeScope = defaultScope(),
): Promise<() => void> {
  const bridge = requireBridge(scope);
  const id = bridge.listen(event, (message) => handler(message.payload as HostEventMap[K]));
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    bridge.unlisten(id);
  };
}

type ErrorListener = (message: string) => void;

/** A window the host knows by label. Creation failures arrive later as an error event. */
export class HostWindow {
  private readonly errorListeners = new Set<ErrorListener>();
  private failure: string | null = null;

  constructor(
    readonly label: string,
    private readonly bridge: HostBridge,
  ) {}

  show(): Promise<void> {
    return this.bridge.showWindow(this.label);
  }

  setFocus(): Promise<void> {
    return this.bridge.focusWindow(this.label);
  }

  /** Called once if the host could not create this window (also when it already failed). */
  onError(listener: ErrorListener): () => void {
    if (this.failure !== null) {
      const message = this.failure;
      queueMicrotask(() => listener(message));
      return () => {};
    }
    this.errorListeners.add(listener);
    return () => this.errorListeners.delete(listener);
  }

  /** @internal */
  reportError(message: string): void {
    if (this.failure !== null) return;
    this.failure = message;
    for (const listener of Array.from(this.errorListeners)) listener(message);
    this.errorListeners.clear();
  }
}

export async function getWindowByLabel(
  label: string,
  scope: BridgeScope = defaultScope(),
): Promise<HostWindow | null> {
  const bridge = requireBridge(scope);
  return (await bridge.findWindow(label)) ? new HostWindow(label, bridge) : null;
}

/**
 * Asks the host for a new window. Returns at once; a failure is reported through
 * `onError` of the returned window. A label that already has a window creates nothing new.
 */
export function createHostWindow(
  label: string,
  options: HostWindowOptions,
  scope: BridgeScope = defaultScope(),
): HostWindow {
  const bridge = requireBridge(scope);
  const window = new HostWindow(label, bridge);
  bridge.createWindow({ ...options, label }).then(
    () => undefined,
    (error: unknown) => window.reportError(error instanceof Error ? error.message : String(error)),
  );
  return window;
}
