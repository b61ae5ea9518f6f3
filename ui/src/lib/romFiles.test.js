import { describe, expect, it } from 'vitest';
import { sharedConsoles } from '../test/consoleContract.js';
import { fileNameOf, isRomPath, romExtensions } from './romFiles.js';

describe('isRomPath', () => {
  it.each([
    ['/roms/Zelda.sfc', true],
    ['/roms/ZELDA.SFC', true],
    ['/roms/disc.cue', true],
    ['/roms/game.tar.gz', false],
    ['/roms/readme.txt', false],
    ['/roms/folder', false],
    ['/roms.v2/noextension', false],
    ['/roms/gb', false],
    ['/roms/archive.sfc.zip', false],
  ])('%s -> %s', (path, accepted) => {
    expect(isRomPath(path)).toBe(accepted);
  });

  it("accepts exactly the extensions of the back end's library consoles", () => {
    const shared = new Set(sharedConsoles.flatMap(({ extensions }) => extensions));
    expect([...romExtensions].sort()).toEqual([...shared].sort());
  });
});

describe('fileNameOf', () => {
  it.each([
    ['/home/me/roms/Mario.sfc', 'Mario.sfc'],
    ['C:\\Jeux\\Mario.sfc', 'Mario.sfc'],
    ['C:\\Jeux\\', 'C:\\Jeux\\'],
    ['/home/me/roms/', '/home/me/roms/'],
    ['Mario.sfc', 'Mario.sfc'],
  ])('%s -> %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});
