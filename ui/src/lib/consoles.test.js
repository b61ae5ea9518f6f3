import { describe, expect, it } from 'vitest';
import { sharedConsoles as shared } from '../test/consoleContract.js';
import { consoles, dropHintExtensions, findConsole, importExtensions, libraryConsoles } from './consoles.js';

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

  it("names on the drop overlay only a console's own extensions, each once", () => {
    for (const { id, extensions, dropHint = [] } of libraryConsoles) {
      for (const extension of dropHint) expect(extensions, id).toContain(extension);
    }
    expect(new Set(dropHintExtensions).size).toBe(dropHintExtensions.length);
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
