// One "exit in progress" rule per instrument for every path that closes a position: the
// row's Exit button, Exit All, the account stop-loss and target, the per-position targets,
// and the automations and algos. Without it a double click sends two opposite market
// orders for one position and leaves the trader short instead of flat.
//
// An exit claims its instruments before its request leaves and releases them when the
// request is answered. After an accepted exit the claim is held a short while longer, so
// that a second click that lands before the fill's position update cannot exit again on
// the old quantity; a refused or failed exit releases at once so the trader can retry.
import { createStore, type StoreApi } from 'zustand/vanilla';

export interface ExitGuardState {
  /** Instruments whose exit is under way; a new set on every change. */
  exiting: ReadonlySet<number>;
  /** Claims the instruments not already claimed and returns them. */
  claim(instrumentIds: readonly number[]): number[];
  release(instrumentIds: readonly number[]): void;
}

export type ExitGuard = StoreApi<ExitGuardState>;

/** What a refused exit answers; callers branch on `success` like any order result. */
export interface ExitRefusal {
  success: false;
  refused: true;
  message: string;
}

export const EXIT_IN_PROGRESS_MESSAGE = 'Exit already in progress';

/** How long an accepted exit keeps its claim after the answer, for the position to follow. */
export const EXIT_SETTLE_MS = 1000;

export function createExitGuard(): ExitGuard {
  return createStore<ExitGuardState>()((set, get) => ({
    exiting: new Set<number>(),
    claim(instrumentIds) {
      const current = get().exiting;
      const claimed = [...new Set(instrumentIds)].filter((id) => !current.has(id));
      if (claimed.length > 0) set({ exiting: new Set([...current, ...claimed]) });
      return claimed;
    },
    release(instrumentIds) {
      const current = get().exiting;
      if (!instrumentIds.some((id) => current.has(id))) return;
      const next = new Set(current);
      for (const id of instrumentIds) next.delete(id);
      set({ exiting: next });
    },
  }));
}

export function isExiting(guard: ExitGuard, instrumentId: number): boolean {
  return guard.getState().exiting.has(Number(instrumentId));
}

export interface GuardOptions {
  schedule?: (run: () => void, ms: number) => unknown;
  settleMs?: number;
}

function accepted(answer: unknown): boolean {
  return typeof answer === 'object' && answer !== null && (answer as { success?: unknown }).success === true;
}

function holdThenRelease(guard: ExitGuard, ids: number[], answer: unknown, options: GuardOptions): void {
  const settleMs = options.settleMs ?? EXIT_SETTLE_MS;
  if (!accepted(answer) || settleMs <= 0) {
    guard.getState().release(ids);
    return;
  }
  const schedule = options.schedule ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  schedule(() => guard.getState().release(ids), settleMs);
}

/**
 * Runs one instrument's exit unless an exit of it is already under way; then it answers a
 * refusal and sends nothing.
 */
export async function guardExit<R>(
  guard: ExitGuard,
  instrumentId: number | string,
  exit: () => Promise<R>,
  options: GuardOptions = {},
): Promise<R | ExitRefusal> {
  const id = Number(instrumentId);
  if (guard.getState().claim([id]).length === 0) return { success: false, refused: true, message: EXIT_IN_PROGRESS_MESSAGE };
  let answer: unknown = null;
  try {
    answer = await exit();
    return answer as R;
  } finally {
    holdThenRelease(guard, [id], answer, options);
  }
}

/**
 * Runs an exit of several positions (exit-all) for those whose instrument has no exit under
 * way; the others are left to the exit already sent for them. With none left it answers a
 * refusal and sends nothing.
 */
export async function guardExitMany<E, R>(
  guard: ExitGuard,
  entries: readonly E[],
  instrumentOf: (entry: E) => number | string,
  exit: (entries: E[]) => Promise<R>,
  options: GuardOptions = {},
): Promise<R | ExitRefusal> {
  const claimed = new Set(guard.getState().claim(entries.map((entry) => Number(instrumentOf(entry)))));
  const free = entries.filter((entry) => claimed.has(Number(instrumentOf(entry))));
  if (free.length === 0) return { success: false, refused: true, message: EXIT_IN_PROGRESS_MESSAGE };
  let answer: unknown = null;
  try {
    answer = await exit(free);
    return answer as R;
  } finally {
    holdThenRelease(guard, [...claimed], answer, options);
  }
}

export function isExitRefusal(value: unknown): value is ExitRefusal {
  return typeof value === 'object' && value !== null && (value as { refused?: unknown }).refused === true;
}

/** The terminal window's one guard; every exit path of the window goes through it. */
export const exitGuard = createExitGuard();
