// A stream message read as the services write it: a JSON record with an event name and its data.
import { isRecord } from './fieldReading';

/** The event and data of a stream text; null for a text that is not a JSON record with an event name. */
export function parseStreamMessage(text: string): { event: string; data: unknown } | null {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(message) || typeof message.event !== 'string') return null;
  return { event: message.event, data: message.data };
}
