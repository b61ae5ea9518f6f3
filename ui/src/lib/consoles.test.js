import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { consoles, findConsole, importExtensions, libraryConsoles } from './consoles.js';

// The same table checks the back end's console module.
const shared = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/consoles.json'), 'utf8'),
).consoles;

describe('consoles', () => {
  it('lists the library consoles of the shared table, in its order', () => {
    expect(libraryConsoles.map(({ id, name, extensions }) => ({ id, name, extensions }))).toEqual(shared);
  });

  it('gives every library console its labels and no id twice', () => {
    for (const entry of libraryConsoles) {
      expect(entry.shortName, entry.id).toBeTruthy();
      expect(entry.icon, entry.id).toBeTruthy();
    }
    expect(new Set(consoles.map(({ id }) => id)).size).toBe(consoles.length);
  });

  it('imports every library console extension once', () => {
    const all = new Set(libraryConsoles.flatMap(({ extensions }) => extensions));
    expect([...importExtensions].sort()).toEqual([...all].sort());
  });

  it.each([
    ['ps2', 'PlayStation 2'],
    ['psp', undefined],
    ['SNES', undefined],
    ['constructor', undefined],
  ])('finds %s by its exact id', (consoleId, name) => {
    expect(findConsole(consoleId)?.name).toBe(name);
  });
});
