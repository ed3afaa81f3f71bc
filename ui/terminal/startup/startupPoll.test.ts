import { describe, expect, it, vi } from 'vitest';
import { getStartupOutcome, pollStartupStatus, type StatusAnswer } from './startupPoll';

const unreachable: StatusAnswer = { ready: false, error: 'Failed to fetch' };

function pollWith(answers: StatusAnswer[], cancelAfter = Number.POSITIVE_INFINITY) {
  const getStatus = vi.fn(async () => answers[Math.min(getStatus.mock.calls.length - 1, answers.length - 1)]);
  const sleep = vi.fn(async () => {});
  const result = pollStartupStatus({ getStatus, sleep, isCancelled: () => getStatus.mock.calls.length >= cancelAfter });
  return { result, getStatus, sleep };
}

describe('start-up status poll', () => {
  it('waits out a service that comes up after 3 s without a false set-up dialog', async () => {
    const answers = [...Array(20).fill(unreachable), { ready: true, market_status: 'Connected' }];
    const { result, getStatus, sleep } = pollWith(answers);
    expect(await result).toEqual({ showSetup: false, marketStatus: { connected: true, status: 'Connected' } });
    expect(getStatus).toHaveBeenCalledTimes(21);
    expect(sleep).toHaveBeenCalledTimes(20);
    expect(sleep).toHaveBeenCalledWith(150);
  });

  it('gives up after 40 tries and shows the set-up dialog', async () => {
    const { result, getStatus, sleep } = pollWith([unreachable]);
    expect(await result).toEqual({ showSetup: true });
    expect(getStatus).toHaveBeenCalledTimes(40);
    expect(sleep).toHaveBeenCalledTimes(39);
  });

  it('stops asking once cancelled', async () => {
    const { result, getStatus } = pollWith([unreachable], 3);
    expect(await result).toBeNull();
    expect(getStatus).toHaveBeenCalledTimes(3);
  });

  it('decides on an HTTP error answer (no error text) instead of retrying', async () => {
    const { result, getStatus } = pollWith([{ success: false, ready: false } as StatusAnswer]);
    expect(await result).toEqual({ showSetup: true });
    expect(getStatus).toHaveBeenCalledTimes(1);
  });
});

it.each([
  [{ ready: true, market_status: 'Disconnected' }, { showSetup: false, marketStatus: { connected: false, status: 'Disconnected' } }],
  [{ ready: true }, { showSetup: false }],
  [{ ready: false, market_status: 'Connected' }, { showSetup: true }],
])('status %o leads to %o', (answer, outcome) => {
  expect(getStartupOutcome(answer)).toEqual(outcome);
});
