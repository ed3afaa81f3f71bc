// The part of a browser WebSocket the stream clients use. Kept apart so the stream client,
// the worker-held socket and its relay each depend on this, not on one another.

export interface SocketLike {
  readonly readyState: number;
  send(text: string): void;
  close(): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data?: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: { code?: number; reason?: string }) => void) | null;
}

export type SocketFactory = (url: string) => SocketLike;
