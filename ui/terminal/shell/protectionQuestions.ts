// The market-protection question: the interactive client asks it when a market order has no
// LTP to protect with. Only one question is on screen at a time; questions that arrive while
// one is shown wait in arrival order and are shown one after the other, so every caller gets
// the user's own answer to its own order (an automated strategy and a manual click may both
// ask at once, and answering "no" on the user's behalf would drop a deliberate order).

export interface ProtectionQuestion {
  id: number;
  text: string;
}

type Listener = (question: ProtectionQuestion | null) => void;

interface Waiting extends ProtectionQuestion {
  answer: (proceed: boolean) => void;
}

export class ProtectionQuestions {
  private queue: Waiting[] = [];
  private nextId = 1;
  private readonly listeners = new Set<Listener>();

  /** The confirm callback handed to the interactive client. */
  readonly ask = (text: string): Promise<boolean> =>
    new Promise<boolean>((resolve) => {
      this.queue.push({ id: this.nextId++, text, answer: resolve });
      if (this.queue.length === 1) this.publish();
    });

  getCurrent(): ProtectionQuestion | null {
    const head = this.queue[0];
    return head ? { id: head.id, text: head.text } : null;
  }

  getWaitingCount(): number {
    return this.queue.length;
  }

  /** Answers the question on screen and shows the next one, if any. */
  answer(proceed: boolean): void {
    const head = this.queue.shift();
    if (!head) return;
    head.answer(proceed);
    this.publish();
  }

  /** When the window goes away nobody can answer: every waiting caller is told no. */
  dismissAll(): void {
    const waiting = this.queue;
    this.queue = [];
    for (const question of waiting) question.answer(false);
    this.publish();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private publish(): void {
    const current = this.getCurrent();
    for (const listener of this.listeners) listener(current);
  }
}
