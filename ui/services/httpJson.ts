// One request to a companion service, classified the way both clients need it. No
// retries here or anywhere above: an order request that is repeated can fill twice.

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export type JsonOutcome =
  | { kind: 'answer'; body: unknown }
  | { kind: 'http-error'; status: number; text: string }
  | { kind: 'no-answer'; error: unknown };

export interface JsonRequest {
  method: 'GET' | 'POST';
  /** Present only for POSTs that carry a body; a POST without one sends no Content-Type. */
  body?: unknown;
  /** When true a non-2xx status becomes `http-error`; otherwise its JSON body is the answer. */
  mapHttpErrors: boolean;
}

export async function requestJson(fetchImpl: FetchLike, url: string, request: JsonRequest): Promise<JsonOutcome> {
  try {
    const init: RequestInit = { method: request.method };
    if (request.body !== undefined) {
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(request.body);
    }
    const response = await fetchImpl(url, init);
    const text = await response.text();
    if (!response.ok && request.mapHttpErrors) return { kind: 'http-error', status: response.status, text };
    return { kind: 'answer', body: JSON.parse(text) as unknown };
  } catch (error) {
    return { kind: 'no-answer', error };
  }
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The global fetch looked up at call time, so a page or test that replaces it is honoured. */
export const globalFetch: FetchLike = (input, init) => globalThis.fetch(input, init);

export function trimBase(url: string): string {
  return url.replace(/\/+$/, '');
}
