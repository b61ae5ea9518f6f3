import { beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryConsoles } from '../lib/consoles.js';
import { backend, lightListOf } from '../test/fakeKorvane.js';
import {
  collectGenres,
  consoleFilters,
  cycleConsoleFilter,
  defaultFilters,
  displayTitle,
  filterGames,
  firstSorted,
  previewGames,
  previewShown,
  previewSize,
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

  it('finds a search within one text, never across two, even one holding the separator of the texts', () => {
    const split = game('b', {}, meta({ title: 'a' }));
    const whole = game('x', {}, meta({ title: 'a\u0000b' }));
    for (const query of ['a\u0000b', 'a\u0000'])
      expect(filterGames([split, whole], 'all', query, defaultFilters)).toEqual([whole]);
    expect(filterGames([split, whole], 'all', 'ab', defaultFilters)).toEqual([]);
    // Nor across two games, the first or the last among them.
    const [first, last] = [game('pa'), game('bq')];
    expect(filterGames([first, last], 'all', 'ab', defaultFilters)).toEqual([]);
    expect(filterGames([first, last], 'all', 'q', defaultFilters)).toEqual([last]);
    expect(filterGames([first, last], 'all', 'p', defaultFilters)).toEqual([first]);
  });

  it('compares accents in composed form, however the title or the search spells them', () => {
    const accented = [
      game('Etoile', {}, meta({ title: 'E\u0301toile', publisher: 'D\u00e9j\u00e0 Vu' })),
      game('Plain'),
    ];
    for (const search of ['\u00e9toile', 'E\u0301TOILE', 'de\u0301ja\u0300', 'D\u00c9J\u00c0']) {
      expect(names(filterGames(accented, 'all', search, defaultFilters)), search).toEqual(['Etoile']);
    }
  });

  it('answers, query after query on one list, what filtering then a stable sort gives', () => {
    const titles = ['Alpha', 'alpha', 'Beta', 'Émile', 'gamma', 'Beta'];
    const games = Array.from({ length: 240 }, (_, index) =>
      game(
        `Game ${index % 7}`,
        {
          console_id: index % 3 === 0 ? 'gba' : 'snes',
          is_favorite: index % 4 === 0,
          total_play_time: index % 5,
          added_at: `2026-01-0${(index % 3) + 1}`,
        },
        index % 9 === 0 ? null : meta({ title: titles[index % 6], genre: index % 2 ? 'Action' : 'RPG' }),
      ),
    );
    const texts = (entry) => [
      entry.metadata?.title ?? entry.name,
      entry.name,
      entry.metadata?.genre,
      entry.metadata?.publisher,
    ];
    const keys = {
      name: (entry) => (entry.metadata?.title ?? entry.name).toLowerCase(),
      play_time: (entry) => entry.total_play_time,
      added: (entry) => entry.added_at,
    };
    const collator = new Intl.Collator();
    const reference = (consoleId, search, filters) => {
      const needle = search.toLowerCase();
      const key = keys[filters.sortBy];
      const direction = filters.sortOrder === 'asc' ? 1 : -1;
      const compare = (a, b) => (typeof a === 'number' ? a - b : collator.compare(a, b));
      return games
        .filter((entry) => consoleId === 'all' || entry.console_id === consoleId)
        .filter(
          (entry) =>
            search.trim() === '' ||
            texts(entry).some((text) => typeof text === 'string' && text.toLowerCase().includes(needle)),
        )
        .filter((entry) => filters.genre === '' || entry.metadata?.genre === filters.genre)
        .filter((entry) => !filters.favoritesOnly || entry.is_favorite)
        .filter((entry) => !filters.multiplayerOnly || entry.metadata?.has_multiplayer)
        .sort((a, b) => direction * compare(key(a), key(b)));
    };
    for (const [consoleId, search, changes] of [
      ['all', '', {}],
      ['all', 'al', { sortOrder: 'desc' }],
      ['snes', 'ALPHA', { favoritesOnly: true }],
      ['all', 'game 3', { sortBy: 'play_time', sortOrder: 'desc' }],
      ['gba', 'é', { genre: 'RPG', sortBy: 'added' }],
      ['all', 'a', { sortBy: 'play_time' }],
      ['all', 'action', { sortBy: 'name', sortOrder: 'desc', favoritesOnly: true }],
    ]) {
      const filters = filtersWith(changes);
      expect(filterGames(games, consoleId, search, filters)).toEqual(reference(consoleId, search, filters));
    }
  });

  it('answers a new list and never reorders its input', () => {
    const input = [...library];
    const result = filterGames(input, 'all', '', filtersWith({ sortOrder: 'desc' }));
    expect(result).not.toBe(input);
    expect(input).toEqual(library);
  });
});

describe('firstSorted', () => {
  const byKey = (a, b) => a.key - b.key;
  const items = [5, 3, 9, 3, 1, 5, 7, 1, 3, 8].map((key, order) => ({ key, order }));
  it.each([0, 1, 3, 4, 10, 20])('gives the first %i of the stable sort, ties in their order', (count) => {
    expect(firstSorted(items, count, byKey)).toEqual([...items].sort(byKey).slice(0, count));
    expect(firstSorted(items, count, (a, b) => -byKey(a, b))).toEqual(
      [...items].sort((a, b) => -byKey(a, b)).slice(0, count),
    );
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
    await vi.waitFor(() => expect(answer).toBeDefined());
    answer(library);
    await loading;
    expect(store().isLoading).toBe(false);
    expect(store().games).toBe(library);
    expect(names(store().filteredGames)).toEqual(['Zelda', 'Mario Kart']);
    expect(store().availableGenres).toEqual(['Action', 'Racing', 'action']);
  });

  it('asks for the whole list once the revision it is kept with has answered', async () => {
    let revision;
    backend.pending('get_library_revision', ({ resolve }) => {
      revision = resolve;
    });
    backend.on('get_all_games', () => library);
    const loading = store().loadGames();
    await vi.waitFor(() => expect(revision).toBeDefined());
    expect(backend.calls('get_all_games')).toEqual([]);
    revision('r7');
    await loading;
    expect(store()).toMatchObject({ games: library, revision: 'r7' });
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

  it('finds every game while the search texts are still being made, and in the list that replaced it', async () => {
    vi.useFakeTimers();
    try {
      const large = Array.from({ length: 5000 }, (_, at) => game(`Game ${String(at).padStart(4, '0')}`));
      backend.on('get_all_games', () => large);
      await store().loadGames();
      await vi.advanceTimersByTimeAsync(0); // one slice made
      store().filterBySearch('game 4999');
      expect(names(store().filteredGames)).toEqual(['Game 4999']);
      const renamed = large.map((entry) => (entry.name === 'Game 4999' ? { ...entry, name: 'Zelda' } : entry));
      backend.on('get_all_games', () => renamed);
      await store().loadGames();
      await vi.runAllTimersAsync();
      expect(store().filteredGames).toEqual([]);
      store().filterBySearch('zelda');
      expect(names(store().filteredGames)).toEqual(['Zelda']);
    } finally {
      vi.useRealTimers();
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

  it('orders a reloaded list by its own titles, also where only some changed', async () => {
    const renamed = library.map((entry) =>
      entry.name === 'Zelda' ? { ...entry, metadata: { ...entry.metadata, title: 'Zebra' } } : { ...entry },
    );
    const reloads = [library, library.map((entry) => ({ ...entry })), renamed, [...renamed].reverse()];
    for (const sortOrder of ['asc', 'desc']) {
      store().setFilters({ sortOrder });
      for (const list of reloads) {
        backend.on('get_all_games', () => list);
        await store().loadGames();
        expect(store().filteredGames).toEqual(filterGames([...list], 'all', '', store().filters));
      }
    }
    expect(names(store().filteredGames)).toEqual(['Zelda', 'Tetris', 'Mario Kart', 'Aladdin', 'Contra']);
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

  // A large library: more games than arrive whole at once, titles out of name order, some without metadata or
  // with a decomposed accent, genres, publishers, favourites and multiplayer games spread over it.
  const large = Array.from({ length: 300 }, (_, index) =>
    game(
      `Game ${String(index).padStart(3, '0')}`,
      { console_id: index % 3 === 0 ? 'gba' : 'snes', is_favorite: index % 4 === 0 },
      index % 11 === 0
        ? null
        : meta({
            title: `T${String((index * 37) % 300).padStart(3, '0')}${index % 5 === 0 ? ' E\u0301toile' : ''}`,
            genre: ['Action', 'RPG', null][index % 3],
            publisher: index % 2 ? 'Nintendo' : 'Sega',
            has_multiplayer: index % 6 === 1,
          }),
    ),
  );
  const lightList = { revision: 'r1', ...lightListOf(large) };
  const byTitle = filterGames(large, 'all', '', defaultFilters);

  it('draws a first load from the light list and the first records, then the whole list', async () => {
    let whole;
    backend.on('get_game_index', () => lightList);
    backend.on('get_games_by_ids', ({ gameIds }) => gameIds.map((id) => large.find((entry) => entry.id === id)));
    backend.pending('get_all_games', ({ resolve }) => {
      whole = resolve;
    });
    const loading = store().openLibrary();
    await vi.waitFor(() => expect(previewShown(store())).toBe(true));
    const [asked] = backend.calls('get_games_by_ids');
    expect(asked.gameIds).toEqual(byTitle.slice(0, previewSize).map((entry) => entry.id));
    expect(store().preview).toMatchObject({ total: 300, consoleCounts: { all: 300, gba: 100, snes: 200 } });
    expect(store().preview.games.map((entry) => entry.id)).toEqual(asked.gameIds);
    expect(store()).toMatchObject({ isLoading: true, gamesLoaded: false, games: [] });
    whole(large);
    await loading;
    expect(store()).toMatchObject({ isLoading: false, gamesLoaded: true, preview: null, revision: 'r1' });
    expect(store().filteredGames).toEqual(byTitle);
  });

  it.each([
    ['a console, in descending order', () => store().setFilters({ sortOrder: 'desc' }), 'snes', true],
    ['a search', () => store().filterBySearch('t0'), 'all', true],
    ['favourites of a genre', () => store().setFilters({ favoritesOnly: true, genre: 'Action' }), 'gba', true],
    ['another order', () => store().setFilters({ sortBy: 'play_time' }), 'all', false],
  ])('orders the first screenful of %s, or leaves it to the whole list', async (_, select, consoleId, drawn) => {
    backend.on('get_all_games', () => large);
    select();
    store().filterByConsole(consoleId);
    await store().openLibrary();
    const expected = filterGames(large, consoleId, store().searchQuery, store().filters);
    const asked = backend.calls('get_games_by_ids').map(({ gameIds }) => gameIds);
    expect(asked).toEqual(drawn ? [expected.slice(0, previewSize).map((entry) => entry.id)] : []);
    expect(store().filteredGames).toEqual(expected);
  });

  // Titles apart only in case, accents or forms (a superscript, a ligature), each many times: the first screenful
  // is cut among ties.
  const caseTitles = [
    'abc',
    'ABC',
    'Abc',
    '\u00e0bc',
    '\u00c0bc',
    'abd',
    'ab',
    'AB',
    'ab c',
    'a\u0300bc',
    '\u00b2x',
    '2x',
    '\u00b2X',
    '\ufb01x',
    'FIX',
  ];
  const caseMixed = Array.from({ length: 150 }, (_, index) =>
    game(`Game ${index}`, {}, meta({ title: caseTitles[(index * 7) % caseTitles.length] })),
  );
  it.each(['asc', 'desc'])(
    'sorts titles apart only in case, accents or forms as their lower-cased forms, and cuts the first screenful so (%s)',
    async (sortOrder) => {
      backend.on('get_game_index', () => ({ revision: 'r1', ...lightListOf(caseMixed) }));
      backend.on('get_all_games', () => caseMixed);
      store().setFilters({ sortOrder });
      await store().openLibrary();
      const [asked] = backend.calls('get_games_by_ids');
      const expected = filterGames(caseMixed, 'all', '', store().filters);
      expect(asked.gameIds).toEqual(expected.slice(0, previewSize).map((entry) => entry.id));
      const byLowerCase = (a, b) =>
        new Intl.Collator().compare(a.metadata.title.toLowerCase(), b.metadata.title.toLowerCase());
      const direction = sortOrder === 'asc' ? 1 : -1;
      expect(expected).toEqual([...caseMixed].sort((a, b) => direction * byLowerCase(a, b)));
    },
  );

  // What a card of the first screenful shows of a game before its record arrives.
  const cardFields = (entry) => ({
    id: entry.id,
    title: displayTitle(entry),
    console: entry.console_id,
    genre: entry.metadata?.genre ?? null,
    favourite: entry.is_favorite,
  });
  const answerRecords = ({ args, resolve }) =>
    resolve(args.gameIds.map((id) => large.find((entry) => entry.id === id)));
  const filteredNow = (games) => {
    const { collectionGameIds, selectedConsole, searchQuery, filters } = store();
    if (collectionGameIds) return games.filter((entry) => collectionGameIds.has(entry.id));
    return filterGames(games, selectedConsole, searchQuery, filters);
  };
  // The collection holds every seventh game, in an order of its own; the view lists them in library order.
  const collection = new Set(
    large
      .filter((_, index) => index % 7 === 0)
      .map((entry) => entry.id)
      .reverse(),
  );
  it.each([
    ['a collection', () => store().showCollection(collection), true],
    ['a console', () => store().filterByConsole('gba'), true],
    ['the name order again', () => store().setFilters({ sortOrder: 'asc' }), true],
    ['a search of titles', () => store().filterBySearch('t0'), true],
    ['a search of composed accents', () => store().filterBySearch('\u00e9toile'), true],
    ['a search of names behind titles', () => store().filterBySearch('game 01'), true],
    ['a search of publishers', () => store().filterBySearch('sega'), true],
    ['the favourites', () => store().setFilters({ favoritesOnly: true }), true],
    ['the multiplayer games of a genre', () => store().setFilters({ multiplayerOnly: true, genre: 'RPG' }), true],
    ['another order', () => store().setFilters({ sortBy: 'added' }), false],
  ])(
    'draws %s chosen before the whole list arrived from the light list, or leaves it to the whole list',
    async (_, choose, drawn) => {
      let whole;
      const records = [];
      backend.on('get_game_index', () => lightList);
      backend.pending('get_games_by_ids', (call) => records.push(call));
      backend.pending('get_all_games', ({ resolve }) => {
        whole = resolve;
      });
      store().setFilters({ sortOrder: 'desc' });
      const loading = store().openLibrary();
      await vi.waitFor(() => expect(backend.calls('get_all_games')).toHaveLength(1));
      records.splice(0).forEach(answerRecords);
      choose();
      const expected = filteredNow(large);
      if (drawn) {
        // Drawn at once from the light list, with what a card shows of each game; then from the records.
        const first = expected.slice(0, previewSize);
        expect(previewShown(store())).toBe(true);
        expect(store().preview.total).toBe(expected.length);
        expect(previewGames(store().preview).map(cardFields)).toEqual(first.map(cardFields));
        await vi.waitFor(() => expect(records).toHaveLength(1));
        answerRecords(records[0]);
        await vi.waitFor(() => expect(store().preview.games).not.toEqual([]));
        expect(previewGames(store().preview)).toEqual(first);
      } else {
        expect(previewShown(store())).toBe(false);
      }
      whole(large);
      await loading;
      expect(store().filteredGames).toEqual(expected);
    },
  );

  it('draws a collection chosen before the light list arrived from its ids, and keeps it once the list arrives', async () => {
    let index;
    let whole;
    backend.pending('get_game_index', ({ resolve }) => {
      index = resolve;
    });
    backend.on('get_games_by_ids', ({ gameIds }) => gameIds.map((id) => large.find((entry) => entry.id === id)));
    backend.pending('get_all_games', ({ resolve }) => {
      whole = resolve;
    });
    const loading = store().openLibrary();
    await vi.waitFor(() => expect(index).toBeDefined());
    // As the back end answers them: in library order.
    const members = large.filter((_, at) => at % 7 === 0);
    store().showCollection(new Set(members.map((entry) => entry.id)));
    await vi.waitFor(() => expect(previewShown(store())).toBe(true));
    expect(store().preview).toMatchObject({ total: members.length, consoleCounts: null, games: members });
    const drawn = store().preview.games;

    index(lightList);
    await vi.waitFor(() => expect(store().preview.consoleCounts).toEqual({ all: 300, gba: 100, snes: 200 }));
    expect(store().preview.games).toBe(drawn);
    expect(backend.calls('get_games_by_ids')).toHaveLength(1);
    await vi.waitFor(() => expect(backend.calls('get_all_games')).toHaveLength(1));
    whole(large);
    await loading;
    expect(store().filteredGames).toEqual(members);
  });

  it('loads a small library whole, without first records', async () => {
    backend.on('get_all_games', () => library);
    await store().openLibrary();
    expect(backend.calls('get_game_index')).toHaveLength(1);
    expect(backend.calls('get_games_by_ids')).toEqual([]);
    expect(store().games).toBe(library);
  });

  it.each([
    ['the light list', 'get_game_index'],
    ['the whole list', 'get_all_games'],
  ])('shows a first load whose %s fails as an error, dropping the first screenful', async (_, failing) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.on('get_all_games', () => large);
    const fail = () => {
      throw 'Erreur lock DB : poisoned';
    };
    if (failing === 'get_game_index') backend.on('get_game_index', fail);
    else backend.on('get_games_by_ids', ({ gameIds }) => large.filter((entry) => gameIds.includes(entry.id)));
    if (failing === 'get_all_games') backend.on('get_all_games', fail);
    await store().openLibrary();
    expect(store()).toMatchObject({ isLoading: false, loadError: 'Erreur lock DB : poisoned', preview: null });
    expect(store().games).toEqual([]);
    expect(log).toHaveBeenCalledWith('Erreur chargement jeux :', 'Erreur lock DB : poisoned');
  });

  it('opens a loaded library again without reloading it, unless the library changed', async () => {
    backend.on('get_all_games', () => library);
    await store().openLibrary();
    await store().openLibrary();
    expect(backend.calls('get_all_games')).toHaveLength(1);
    expect(backend.calls('get_library_revision')).toHaveLength(1);
    backend.on('get_all_games', () => library.slice(1));
    await store().openLibrary();
    expect(backend.calls('get_all_games')).toHaveLength(2);
    expect(store().games).toHaveLength(4);
    backend.on('get_library_revision', () => {
      throw 'Erreur lock DB : poisoned';
    });
    await store().openLibrary(); // cannot tell: reloads
    expect(backend.calls('get_all_games')).toHaveLength(3);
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

  const [first, second] = libraryConsoles.map(({ id }) => id);
  const last = libraryConsoles.at(-1).id;
  it.each([
    [last, 1, 'all'],
    ['all', -1, last],
    [first, 1, second],
    [first, -1, 'all'],
  ])('cycles the console filter from %s by %i to %s', (from, step, to) => {
    store().filterByConsole(from);
    cycleConsoleFilter(step);
    expect(store().selectedConsole).toBe(to);
  });

  it('lists "Toutes" first, then every library console by its short name and icon, in the table order', () => {
    expect(consoleFilters.map(({ id, label, icon }) => `${id}:${label}:${icon}`)).toEqual([
      'all:Toutes:🎮',
      ...libraryConsoles.map(({ id, shortName, icon }) => `${id}:${shortName}:${icon}`),
    ]);
  });
});
