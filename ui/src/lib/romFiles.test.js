import { describe, expect, it } from 'vitest';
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

  it('accepts exactly the seventeen import extensions', () => {
    expect(romExtensions.join(' ')).toBe('chd iso bin cue img sfc smc gba z64 n64 v64 md gen smd nes gb gbc');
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
