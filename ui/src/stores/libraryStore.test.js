import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../test/fakeKorvane.js';
import {
  collectGenres,
  consoleFilters,
  cycleConsoleFilter,
  defaultFilters,
  filterGames,
  useLibraryStore,
} from './libraryStore.js';

vi.mock('../lib/korvane.js', () => import('../test/fakeKorvane.js'));

let nextId = 0;
function game(name, fields = {}, metadata = null) {
  nextId += 1;
  return {
    id: nextId,
    name,
    console_id: 'snes',
    is_favorite: false,
    total_play_time: 0,
    last_played_at: null,
    added_at: '2026-01-01T00:00:00+00:00',
    metadata,
    ...fields,
  };
}
const meta = (fields) => ({ title: null, genre: null, publisher: null, has_multiplayer: false, ...fields });

// In back-end order (by name).
const library = [
  game(
    'Aladdin',
    { console_id: 'md', total_play_time: 50, last_played_at: '2026-03-01T10:00:00+00:00' },
    meta({ title: 'Disney Aladdin', genre: 'Action', publisher: 'Virgin' }),
  ),
  game(
    'Contra',
    { console_id: 'nes', is_favorite: true, total_play_time: 50, added_at: '2026-02-01T00:00:00+00:00' },
    meta({ genre: 'action', has_multiplayer: true }),
  ),
  game(
    'Mario Kart',
    { console_id: 'snes', total_play_time: 300, last_played_at: '2026-02-01T10:00:00+00:00' },
    meta({ title: 'Super Mario Kart', genre: 'Racing', publisher: 'Nintendo', has_multiplayer: true }),
  ),
  game('Tetris', { console_id: 'gb', total_play_time: 10 }),
  game('Zelda', { console_id: 'snes', is_favorite: true, added_at: '2025-12-01T00:00:00+00:00' }, meta({ title: '' })),
];
const names = (games) => games.map((entry) => entry.name);
const filtersWith = (changes) => ({ ...defaultFilters, ...changes });

describe('filterGames', () => {
  it.each([
    ['everything by display title', 'all', '', {}, ['Zelda', 'Contra', 'Aladdin', 'Mario Kart', 'Tetris']],
    ['one console', 'snes', '', {}, ['Zelda', 'Mario Kart']],
    ['a console without games', 'ps2', '', {}, []],
    ['blanks only: no search', 'all', '   ', {}, ['Zelda', 'Contra', 'Aladdin', 'Mario Kart', 'Tetris']],
    ['search in the title, case-insensitive', 'all', 'DISNEY', {}, ['Aladdin']],
    ['search in the name behind a title', 'all', 'kart', {}, ['Mario Kart']],
    ['search in the publisher only', 'all', 'nintendo', {}, ['Mario Kart']],
    ['search in the genre', 'all', 'racing', {}, ['Mario Kart']],
    ['a leading blank must match too', 'all', ' kart', {}, ['Mario Kart']],
    ['a leading blank that no text has', 'all', ' tetris', {}, []],
    ['genre is case-sensitive', 'all', '', { genre: 'Action' }, ['Aladdin']],
    ['favourites only', 'all', '', { favoritesOnly: true }, ['Zelda', 'Contra']],
    ['multiplayer only drops games without metadata', 'all', '', { multiplayerOnly: true }, ['Contra', 'Mario Kart']],
    ['console and search together', 'snes', 'a', {}, ['Zelda', 'Mario Kart']],
    ['name descending', 'all', '', { sortOrder: 'desc' }, ['Tetris', 'Mario Kart', 'Aladdin', 'Contra', 'Zelda']],
    [
      'play time ascending keeps ties in name order',
      'all',
      '',
      { sortBy: 'play_time' },
      ['Zelda', 'Tetris', 'Aladdin', 'Contra', 'Mario Kart'],
    ],
    [
      'play time descending keeps ties in name order',
      'all',
      '',
      { sortBy: 'play_time', sortOrder: 'desc' },
      ['Mario Kart', 'Aladdin', 'Contra', 'Tetris', 'Zelda'],
    ],
    [
      'last played ascending: never played first',
      'all',
      '',
      { sortBy: 'last_played' },
      ['Contra', 'Tetris', 'Zelda', 'Mario Kart', 'Aladdin'],
    ],
    [
      'last played descending: never played last',
      'all',
      '',
      { sortBy: 'last_played', sortOrder: 'desc' },
      ['Aladdin', 'Mario Kart', 'Contra', 'Tetris', 'Zelda'],
    ],
    ['added ascending', 'all', '', { sortBy: 'added' }, ['Zelda', 'Aladdin', 'Mario Kart', 'Tetris', 'Contra']],
    [
      'unknown sort keeps the order',
      'all',
      '',
      { sortBy: 'rating' },
      ['Aladdin', 'Contra', 'Mario Kart', 'Tetris', 'Zelda'],
    ],
  ])('%s', (_, consoleId, search, changes, expected) => {
    expect(names(filterGames(library, consoleId, search, filtersWith(changes)))).toEqual(expected);
  });

  it('answers a new list and never reorders its input', () => {
    const input = [...library];
    const result = filterGames(input, 'all', '', filtersWith({ sortOrder: 'desc' }));
    expect(result).not.toBe(input);
    expect(input).toEqual(library);
  });
});

describe('collectGenres', () => {
  it('gathers each genre once in character-code order', () => {
    const games = ['RPG', 'Action', 'action', 'Émulation', 'RPG', '', null].map((genre) =>
      game('x', {}, meta({ genre })),
    );
    games.push(game('no metadata'));
    expect(collectGenres(games)).toEqual(['Action', 'RPG', 'action', 'Émulation']);
  });
});

const initialState = useLibraryStore.getState();
const store = () => useLibraryStore.getState();

describe('useLibraryStore', () => {
  beforeEach(() => {
    backend.reset();
    useLibraryStore.setState(initialState, true);
  });

  it('starts empty with the default selection', () => {
    expect(store()).toMatchObject({
      games: [],
      filteredGames: [],
      selectedConsole: 'all',
      searchQuery: '',
      selectedGame: null,
      isLoading: false,
      compatibility: {},
      filters: defaultFilters,
      availableGenres: [],
    });
  });

  it('loads games and filters them with the selection current when the answer arrives', async () => {
    let answer;
    backend.pending('get_all_games', ({ resolve }) => {
      answer = resolve;
    });
    const loading = store().loadGames();
    expect(store().isLoading).toBe(true);
    store().filterByConsole('snes');
    answer(library);
    await loading;
    expect(store().isLoading).toBe(false);
    expect(store().games).toBe(library);
    expect(names(store().filteredGames)).toEqual(['Zelda', 'Mario Kart']);
    expect(store().availableGenres).toEqual(['Action', 'Racing', 'action']);
  });

  it('keeps the lists when loading fails and logs the error', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_all_games', () => library);
    await store().loadGames();
    backend.on('get_all_games', () => {
      throw 'Erreur lock DB : poisoned';
    });
    await expect(store().loadGames()).resolves.toBeUndefined();
    expect(store().games).toBe(library);
    expect(store().isLoading).toBe(false);
    expect(log).toHaveBeenCalledWith('Erreur chargement jeux :', 'Erreur lock DB : poisoned');
    expect(store().loadError).toBe('Erreur lock DB : poisoned');
    backend.on('get_all_games', () => library);
    await store().loadGames();
    expect(store().loadError).toBeNull();
  });

  it('recomputes the filtered list on every change of console, search or filters', async () => {
    backend.on('get_all_games', () => library);
    await store().loadGames();
    store().filterBySearch('mario');
    expect(names(store().filteredGames)).toEqual(['Mario Kart']);
    store().setFilters({ favoritesOnly: true });
    expect(store().filters).toEqual(filtersWith({ favoritesOnly: true }));
    expect(store().filteredGames).toEqual([]);
    store().filterBySearch('');
    store().filterByConsole('nes');
    expect(names(store().filteredGames)).toEqual(['Contra']);
  });

  it('keeps a collection view through reloads and replaces it at the next search or filter', async () => {
    backend.on('get_all_games', () => library);
    await store().loadGames();
    store().showCollection(new Set([library[3].id]));
    expect(store().filteredGames).toEqual([library[3]]);
    await store().loadGames();
    expect(store().filteredGames).toEqual([library[3]]);
    store().filterBySearch('a');
    expect(names(store().filteredGames)).toEqual(['Zelda', 'Contra', 'Aladdin', 'Mario Kart']);
    for (const leave of [() => store().filterByConsole('nes'), () => store().setFilters({ favoritesOnly: false })]) {
      store().showCollection(new Set([library[3].id]));
      leave();
      expect(store().collectionGameIds).toBeNull();
    }
  });

  it('flips a favourite at once and undoes the flip when the command fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_all_games', () => library);
    await store().loadGames();
    store().setFilters({ favoritesOnly: true });
    store().setSelectedGame(library[3]);
    let fail;
    backend.pending('toggle_favorite', ({ reject }) => {
      fail = reject;
    });
    const toggling = store().toggleFavorite(library[3].id);
    expect(store().selectedGame.is_favorite).toBe(true);
    expect(names(store().filteredGames)).toEqual(['Zelda', 'Contra', 'Tetris']);
    expect(backend.calls('toggle_favorite')).toEqual([{ gameId: library[3].id }]);
    fail('Erreur lecture favori : no row');
    await toggling;
    expect(store().selectedGame).toBe(library[3]);
    expect(store().games).toBe(library);
    expect(names(store().filteredGames)).toEqual(['Zelda', 'Contra']);
    expect(log).toHaveBeenCalledWith('Erreur toggle favori :', 'Erreur lecture favori : no row');
  });

  it('deletes a game after the command answers and clears it from the detail panel', async () => {
    backend.on('get_all_games', () => library);
    await store().loadGames();
    backend.on('delete_game', () => null);
    store().setSelectedGame(library[0]);
    await store().deleteGame(library[1].id, false);
    expect(store().selectedGame).toBe(library[0]);
    await store().deleteGame(library[0].id, true);
    expect(backend.calls('delete_game')).toEqual([
      { gameId: library[1].id, deleteFile: false },
      { gameId: library[0].id, deleteFile: true },
    ]);
    expect(store().selectedGame).toBe(null);
    expect(names(store().games)).toEqual(['Mario Kart', 'Tetris', 'Zelda']);
    expect(store().availableGenres).toEqual(['Action', 'Racing', 'action']);
  });

  it('passes a delete rejection to the caller and keeps the state', async () => {
    backend.on('get_all_games', () => library);
    await store().loadGames();
    backend.on('delete_game', () => {
      throw 'Jeu introuvable';
    });
    await expect(store().deleteGame(library[0].id, false)).rejects.toBe('Jeu introuvable');
    expect(store().games).toBe(library);
  });

  it.each([
    [{ imported: 0, skipped: 2, errors: [] }, 0],
    [{ imported: 1, skipped: 0, errors: ["Pas d'extension : /x"] }, 1],
  ])('imports files and reloads the library only when a game was added (%o)', async (result, reloads) => {
    backend.on('import_games', () => result);
    backend.on('get_all_games', () => library);
    await expect(store().importGames(['/a.sfc'])).resolves.toEqual(result);
    expect(backend.calls('import_games')).toEqual([{ filePaths: ['/a.sfc'] }]);
    expect(backend.calls('get_all_games')).toHaveLength(reloads);
  });

  it('maps readiness by console, the later entry winning, and keeps it on failure', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const entries = [
      { console_id: 'snes', status: 'error', detail: 'Core manquant : snes9x_libretro.so' },
      { console_id: 'gb', status: 'ok', detail: 'Prêt' },
      { console_id: 'snes', status: 'ok', detail: 'Prêt' },
    ];
    backend.on('check_all_compatibility', () => entries);
    await store().loadCompatibility();
    expect(store().compatibility).toEqual({ snes: entries[2], gb: entries[1] });
    backend.on('check_all_compatibility', () => {
      throw 'boom';
    });
    await store().loadCompatibility();
    expect(store().compatibility).toEqual({ snes: entries[2], gb: entries[1] });
    expect(log).toHaveBeenCalledWith('Erreur chargement compatibilité :', 'boom');
  });

  it.each([
    ['gb', 1, 'all'],
    ['all', -1, 'gb'],
    ['snes', 1, 'gba'],
    ['snes', -1, 'all'],
  ])('cycles the console filter from %s by %i to %s', (from, step, to) => {
    store().filterByConsole(from);
    cycleConsoleFilter(step);
    expect(store().selectedConsole).toBe(to);
  });

  it('lists the nine console filters in order', () => {
    expect(consoleFilters.map(({ id, label, icon }) => `${id}:${label}:${icon}`)).toEqual([
      'all:Toutes:🎮',
      'snes:SNES:🟣',
      'gba:GBA:🔵',
      'ps1:PS1:⚪',
      'ps2:PS2:🔵',
      'md:Mega Drive:🔷',
      'n64:N64:🟢',
      'nes:NES:🔴',
      'gb:Game Boy:🟡',
    ]);
  });
});
