// Start-up of the terminal window: wait for the market data service, then decide whether the
// set-up dialog is needed.

export type StartupPhase = 'booting' | 'backend_starting' | 'ready';

export const statusRetryDelayMs = 150;
export const statusMaxTries = 40;

export type StatusAnswer = Record<string, unknown> & {
  ready?: unknown;
  market_status?: unknown;
  error?: unknown;
};

export interface MarketStatus {
  connected: boolean;
  status: string;
}

export interface StartupOutcome {
  showSetup: boolean;
  /** Present when the service reported its feed state. */
  marketStatus?: MarketStatus;
}

export interface StatusPollDeps {
  getStatus: () => Promise<StatusAnswer>;
  sleep: (ms: number) => Promise<void>;
  /** True once the phase has moved on or the window is closing. */
  isCancelled: () => boolean;
}

/**
 * Asks until the service answers (150 ms apart, 40 tries in all). An answer that carries `error`
 * means the service could not be reached; any other answer decides. Returns null when cancelled.
 */
export async function pollStartupStatus(deps: StatusPollDeps): Promise<StartupOutcome | null> {
  for (let attempt = 1; attempt <= statusMaxTries; attempt += 1) {
    if (deps.isCancelled()) return null;
    const answer = await deps.getStatus();
    if (deps.isCancelled()) return null;
    if (answer.error === undefined) return getStartupOutcome(answer);
    if (attempt < statusMaxTries) await deps.sleep(statusRetryDelayMs);
  }
  return deps.isCancelled() ? null : { showSetup: true };
}

export function getStartupOutcome(answer: StatusAnswer): StartupOutcome {
  if (answer.ready !== true) return { showSetup: true };
  if (answer.market_status === undefined || answer.market_status === null) return { showSetup: false };
  const status = String(answer.market_status);
  return { showSetup: false, marketStatus: { connected: status === 'Connected', status } };
}

export function getStartupMessage(phase: StartupPhase): { text: string; detail: string | null } {
  if (phase === 'backend_starting') {
    return { text: 'Starting backend services...', detail: 'This may take a few seconds on first launch' };
  }
  return { text: 'Initializing...', detail: null };
}
