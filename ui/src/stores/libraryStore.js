import { libraryConsoles } from '../lib/consoles.js';
import * as commands from '../lib/commands.js';
import { createStore } from './createStore.js';

export const consoleFilters = Object.freeze([
  { id: 'all', label: 'Toutes', icon: '🎮' },
  ...libraryConsoles.map(({ id, shortName, icon }) => ({ id, label: shortName, icon })),
]);

export const consoleIcons = Object.freeze(Object.fromEntries(consoleFilters.map(({ id, icon }) => [id, icon])));

export const defaultFilters = Object.freeze({
  genre: '',
  favoritesOnly: false,
  multiplayerOnly: false,
  sortBy: 'name',
  sortOrder: 'asc',
});

/** The title shown for a game: its metadata title when there is one (even empty), else its name. */
export function displayTitle(game) {
  const title = game.metadata?.title;
  return title ?? game.name;
}

function matchesSearch(game, needle) {
  const fields = [displayTitle(game), game.name, game.metadata?.genre, game.metadata?.publisher];
  return fields.some((field) => typeof field === 'string' && field.toLowerCase().includes(needle));
}

// One collator for every comparison (as String.prototype.localeCompare compares, without building one per call),
// and each game's sort key computed once per sort rather than once per comparison.
const collate = new Intl.Collator().compare;
const byNumber = (a, b) => a - b;

const sortKeys = {
  name: { key: (game) => displayTitle(game).toLowerCase(), compare: collate },
  play_time: { key: (game) => game.total_play_time, compare: byNumber },
  last_played: { key: (game) => game.last_played_at ?? '', compare: collate },
  added: { key: (game) => game.added_at, compare: collate },
};

function sortedBy(games, { key, compare }, direction) {
  const keyed = games.map((game) => ({ game, key: key(game) }));
  keyed.sort((a, b) => direction * compare(a.key, b.key));
  return keyed.map(({ game }) => game);
}

/** Console, search, genre, favourite and multiplayer filters, then a stable sort of a copy. */
export function filterGames(games, consoleId, searchQuery, filters) {
  let result = games;
  if (consoleId !== 'all') result = result.filter((game) => game.console_id === consoleId);
  if (searchQuery.trim() !== '') {
    const needle = searchQuery.toLowerCase();
    result = result.filter((game) => matchesSearch(game, needle));
  }
  if (filters.genre !== '') result = result.filter((game) => game.metadata?.genre === filters.genre);
  if (filters.favoritesOnly) result = result.filter((game) => Boolean(game.is_favorite));
  if (filters.multiplayerOnly) result = result.filter((game) => Boolean(game.metadata?.has_multiplayer));
  const sortKey = sortKeys[filters.sortBy];
  if (!sortKey) return [...result];
  return sortedBy(result, sortKey, filters.sortOrder === 'asc' ? 1 : -1);
}

/** Every non-empty genre once, in plain character-code order. */
export function collectGenres(games) {
  const genres = new Set();
  for (const game of games) {
    const genre = game.metadata?.genre;
    if (typeof genre === 'string' && genre !== '') genres.add(genre);
  }
  return [...genres].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// A collection's view (its games, in library order) stands until the next filter; reloads keep it.
const filteredFrom = (state, games = state.games) =>
  state.collectionGameIds
    ? games.filter((game) => state.collectionGameIds.has(game.id))
    : filterGames(games, state.selectedConsole, state.searchQuery, state.filters);

const withFavoriteFlipped = (game) => ({ ...game, is_favorite: !game.is_favorite });

/** The open panel's game as the reloaded list holds it, or null when it is gone. */
const reloadedSelection = (selected, games) =>
  selected === null ? null : (games.find((game) => game.id === selected.id) ?? null);

/**
 * Undoes a failed favourite flip of one game in the current lists, leaving every other change
 * made meanwhile (a reload, another flip) in place.
 */
function favoriteRestored(state, before, flipped, gameId) {
  const original = before.games.find((game) => game.id === gameId) ?? before.selectedGame;
  if (!original || original.id !== gameId) return {};
  const restore = (game) =>
    game.id === gameId && game.is_favorite !== original.is_favorite
      ? { ...game, is_favorite: original.is_favorite }
      : game;
  const games = state.games === flipped.games ? before.games : state.games.map(restore);
  let selectedGame = state.selectedGame;
  if (selectedGame === flipped.selectedGame) selectedGame = before.selectedGame;
  else if (selectedGame?.id === gameId) selectedGame = restore(selectedGame);
  return { games, filteredGames: filteredFrom(state, games), selectedGame };
}

export const useLibraryStore = createStore((set, get) => ({
  games: [],
  filteredGames: [],
  selectedConsole: 'all',
  searchQuery: '',
  selectedGame: null,
  isLoading: false,
  loadError: null,
  compatibility: {},
  filters: defaultFilters,
  availableGenres: [],
  // Bumped whenever a collection's membership changes outside the sidebar, which then reloads its counts.
  collectionsRevision: 0,
  collectionGameIds: null,

  loadGames: async () => {
    set({ isLoading: true });
    try {
      const games = await commands.getAllGames();
      set((state) => ({
        games,
        filteredGames: filteredFrom(state, games),
        availableGenres: collectGenres(games),
        selectedGame: reloadedSelection(state.selectedGame, games),
        isLoading: false,
        loadError: null,
      }));
    } catch (error) {
      console.error('Erreur chargement jeux :', error);
      set({ isLoading: false, loadError: String(error) });
    }
  },

  filterByConsole: (consoleId) =>
    set((state) => {
      const next = { ...state, selectedConsole: consoleId, collectionGameIds: null };
      return { selectedConsole: consoleId, collectionGameIds: null, filteredGames: filteredFrom(next) };
    }),

  filterBySearch: (searchQuery) =>
    set((state) => {
      const next = { ...state, searchQuery, collectionGameIds: null };
      return { searchQuery, collectionGameIds: null, filteredGames: filteredFrom(next) };
    }),

  setFilters: (partial) =>
    set((state) => {
      const filters = { ...state.filters, ...partial };
      return {
        filters,
        collectionGameIds: null,
        filteredGames: filteredFrom({ ...state, filters, collectionGameIds: null }),
      };
    }),

  /** Shows only the games whose ids are given (a collection's), until the next filter. */
  showCollection: (gameIds) =>
    set((state) => {
      const next = { ...state, selectedConsole: 'all', collectionGameIds: gameIds };
      return { selectedConsole: 'all', collectionGameIds: gameIds, filteredGames: filteredFrom(next) };
    }),

  setSelectedGame: (selectedGame) => set({ selectedGame }),

  collectionsChanged: () => set((state) => ({ collectionsRevision: state.collectionsRevision + 1 })),

  /** Flips the mark at once; answers null once stored, or the back end's reason after putting the mark back. */
  toggleFavorite: async (gameId) => {
    const before = get();
    const games = before.games.map((game) => (game.id === gameId ? withFavoriteFlipped(game) : game));
    const selectedGame =
      before.selectedGame?.id === gameId ? withFavoriteFlipped(before.selectedGame) : before.selectedGame;
    set({ games, filteredGames: filteredFrom(before, games), selectedGame });
    try {
      await commands.toggleFavorite(gameId);
      return null;
    } catch (error) {
      console.error('Erreur toggle favori :', error);
      set((state) => favoriteRestored(state, before, { games, selectedGame }, gameId));
      return String(error);
    }
  },

  deleteGame: async (gameId, deleteFile) => {
    await commands.deleteGame(gameId, deleteFile);
    set((state) => {
      const games = state.games.filter((game) => game.id !== gameId);
      return {
        games,
        filteredGames: filteredFrom(state, games),
        selectedGame: state.selectedGame?.id === gameId ? null : state.selectedGame,
      };
    });
  },

  importGames: async (filePaths) => {
    const result = await commands.importGames(filePaths);
    if (result.imported > 0) await get().loadGames();
    return result;
  },

  loadCompatibility: async () => {
    try {
      const entries = await commands.checkAllCompatibility();
      const compatibility = {};
      for (const entry of entries) compatibility[entry.console_id] = entry;
      set({ compatibility });
    } catch (error) {
      console.error('Erreur chargement compatibilité :', error);
    }
  },
}));

/** Selects the console filter `step` places after (or before, when negative) the current one, wrapping. */
export function cycleConsoleFilter(step) {
  const { selectedConsole, filterByConsole } = useLibraryStore.getState();
  const count = consoleFilters.length;
  const index = consoleFilters.findIndex((entry) => entry.id === selectedConsole);
  filterByConsole(consoleFilters[(((index + step) % count) + count) % count].id);
}
