import { expect, it, vi } from 'vitest';
import { ProtectionQuestions } from './protectionQuestions';

it('shows one question at a time and answers every caller in arrival order', async () => {
  const questions = new ProtectionQuestions();
  const shown = vi.fn();
  questions.subscribe(shown);

  const first = questions.ask('first?');
  const second = questions.ask('second?');
  expect(questions.getCurrent()?.text).toBe('first?');
  expect(shown).toHaveBeenCalledTimes(1);

  questions.answer(true);
  expect(questions.getCurrent()?.text).toBe('second?');
  questions.answer(false);
  expect(questions.getCurrent()).toBeNull();

  await expect(first).resolves.toBe(true);
  await expect(second).resolves.toBe(false);
  expect(shown.mock.calls.map(([q]) => q?.text ?? null)).toEqual(['first?', 'second?', null]);
});

it('answers no to everyone still waiting when dismissed', async () => {
  const questions = new ProtectionQuestions();
  const answers = Promise.all([questions.ask('a'), questions.ask('b')]);
  questions.dismissAll();
  await expect(answers).resolves.toEqual([false, false]);
  questions.answer(true);
  expect(questions.getWaitingCount()).toBe(0);
});
