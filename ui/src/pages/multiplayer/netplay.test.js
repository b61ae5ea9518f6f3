import { describe, expect, it } from 'vitest';
import { matchingGames, parsePort } from './netplay.js';

describe('parsePort', () => {
  it.each([
    ['7000', 7000],
    ['12ab', 12],
    ['  8080', 8080],
    ['+9000', 9000],
    ['0x1F90', 8080],
    ['abc', 55435],
    ['', 55435],
    ['0', 55435],
    ['-5', 55435],
    ['70000', 55435],
    ['65535', 65535],
  ])('%j gives %i', (text, port) => {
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
