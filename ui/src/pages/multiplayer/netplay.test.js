import { describe, expect, it } from 'vitest';
import { matchingGames, parsePort } from './netplay.js';

describe('parsePort', () => {
  it.each([
    ['7000', 7000],
    ['  8080 ', 8080],
    ['+9000', 9000],
    ['', 55435],
    ['   ', 55435],
    ['0', 0],
    ['-5', -5],
    ['65536', 65536],
    ['99999', 99999],
    ['2147483647', 2147483647],
    ['-2147483647', -2147483647],
    ['abc', null],
    ['12ab', null],
    ['0x1F90', null],
    ['1.5', null],
    ['1e3', null],
    ['2147483648', null],
  ])('%j gives %j', (text, port) => {
    expect(parsePort(text)).toBe(port);
  });
});

describe('matchingGames', () => {
  const zelda = { id: 1, name: 'zelda_rom', metadata: { title: 'The Legend of Zelda' } };
  const metroid = { id: 2, name: 'Super Metroid', metadata: null };
  const untitled = { id: 3, name: 'Contra', metadata: { title: null } };
  const games = [zelda, metroid, untitled];

  it.each([
    ['', [1, 2, 3]],
    ['ZELDA', [1]],
    ['zelda_rom', []],
    ['metroid', [2]],
    ['contra', [3]],
    [' metroid', [2]],
    ['metroid ', []],
  ])('%j lists %j', (search, ids) => {
    expect(matchingGames(games, search).map((game) => game.id)).toEqual(ids);
  });
});
