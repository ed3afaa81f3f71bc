import { useSyncExternalStore } from 'react';
import type { ProtectionQuestions } from './protectionQuestions';

/** Shows the question at the head of the queue; the dimmed background answers no. */
export function MarketProtectionDialog({ questions }: { questions: ProtectionQuestions }) {
  const current = useSyncExternalStore(
    (listener) => questions.subscribe(listener),
    () => questions.getCurrent()?.id ?? null,
  );
  const question = current === null ? null : questions.getCurrent();
  if (!question) return null;
  return (
    <div className="modal-backdrop" data-testid="protection-backdrop" onClick={() => questions.answer(false)}>
      <div
        className="modal protection-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="protection-title"
        onClick={(event) => event.stopPropagation()}
      >
        <h2 id="protection-title">Market Protection</h2>
        <p>{question.text}</p>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={() => questions.answer(false)}>
            Cancel Order
          </button>
          <button type="button" className="btn btn-primary" onClick={() => questions.answer(true)}>
            Proceed with Market
          </button>
        </div>
      </div>
    </div>
  );
}
