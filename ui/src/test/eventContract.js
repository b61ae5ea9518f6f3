// The events the back end sends, from tests/fixtures/events.json (written by the back end's event table test):
// each event's name and the keys of its payload, in the order they are sent.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const EVENT_CONTRACT_FILE = 'tests/fixtures/events.json';

const contract = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../..', EVENT_CONTRACT_FILE), 'utf8'),
);

/** Event name → the keys of its payload. */
export const tableEvents = new Map(contract.events.map(({ name, keys }) => [name, keys]));

/** Why the back end could not send this event, or null when it could: an unknown name or other payload keys. */
export function eventMismatch(event, payload) {
  const keys = tableEvents.get(event);
  if (!keys) return `${event} is no event of the back end (${EVENT_CONTRACT_FILE})`;
  const sent = payload !== null && typeof payload === 'object' ? Object.keys(payload) : [];
  const same = sent.length === keys.length && keys.every((key) => Object.hasOwn(payload, key));
  return same ? null : `${event} carries ${JSON.stringify(keys)}, not ${JSON.stringify(sent)} (${EVENT_CONTRACT_FILE})`;
}
