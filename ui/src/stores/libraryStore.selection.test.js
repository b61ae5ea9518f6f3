import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../test/fakeKorvane.js';
import { gameRecord } from '../pages/library/DetailPanel.fixtures.js';
import { useLibraryStore } from './libraryStore.js';

vi.mock('../lib/korvane.js', () => import('../test/fakeKorvane.js'));

const game = gameRecord;
const store = () => useLibraryStore.getState();
const flags = (games) => Object.fromEntries(games.map((entry) => [entry.name, entry.is_favorite]));

const initialState = useLibraryStore.getState();

beforeEach(() => {
  backend.reset();
  useLibraryStore.setState(initialState, true);
});

describe('the open game across reloads and failed favourites', () => {
  it('replaces the open game with its reloaded record, or closes it when it is gone', async () => {
    backend.on('get_all_games', () => [game(1, 'Contra'), game(2, 'Zelda')]);
    await store().loadGames();
    store().setSelectedGame(store().games[1]);
    const reloaded = game(2, 'Zelda', { play_count: 1, total_play_time: 3 });
    backend.on('get_all_games', () => [game(1, 'Contra'), reloaded]);
    await store().loadGames();
    expect(store().selectedGame).toBe(reloaded);
    backend.on('get_all_games', () => [game(1, 'Contra')]);
    await store().loadGames();
    expect(store().selectedGame).toBeNull();
  });

  it('undoes only the failed flag and keeps what a reload brought meanwhile', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_all_games', () => [game(1, 'Contra'), game(2, 'Zelda')]);
    await store().loadGames();
    store().setSelectedGame(store().games[1]);
    let fail;
    backend.pending('toggle_favorite', ({ reject }) => {
      fail = reject;
    });
    const toggling = store().toggleFavorite(2);
    expect(store().selectedGame.is_favorite).toBe(true);

    backend.on('get_all_games', () => [
      game(1, 'Contra', { is_favorite: true }),
      game(2, 'Zelda', { is_favorite: true, play_count: 4 }),
      game(3, 'Tetris'),
    ]);
    await store().loadGames();
    fail('Erreur lecture favori : no row');
    await toggling;
    expect(flags(store().games)).toEqual({ Contra: true, Zelda: false, Tetris: false });
    expect(flags(store().filteredGames)).toEqual({ Contra: true, Tetris: false, Zelda: false });
    expect(store().selectedGame).toMatchObject({ id: 2, is_favorite: false, play_count: 4 });
  });
});
