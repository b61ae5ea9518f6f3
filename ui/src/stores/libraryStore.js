import { libraryConsoles } from '../lib/consoles.js';
import * as commands from '../lib/commands.js';
import { createStore } from './createStore.js';
import { badEndingToast } from '../lib/runEndings.js';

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

/** Text as the search compares it: composed (NFC), so a typed "é" meets one stored as "e" + accent, and lower-cased. */
const searchable = (text) => text.normalize('NFC').toLowerCase();

/** The texts a search looks in, as it compares them. */
const textFields = (fields) => fields.filter((field) => typeof field === 'string').map(searchable);
const searchFields = (game) =>
  textFields([displayTitle(game), game.name, game.metadata?.genre, game.metadata?.publisher]);

// A game's search texts joined into one, which a needle without the separator matches where one of them does.
const fieldSeparator = '\u0000';
const joinedFields = (fields) => fields.join(fieldSeparator);

/** Whether `needle` is in one of the search texts `joined` holds; `fieldsOf` gives them apart, for a needle that
 * holds the separator. */
const matchesSearch = (joined, needle, fieldsOf) =>
  needle.includes(fieldSeparator) ? fieldsOf().some((field) => field.includes(needle)) : joined.includes(needle);

// One collator for every comparison (as String.prototype.localeCompare compares, without building one per call),
// and each game's sort key computed once per sort rather than once per comparison.
const collate = new Intl.Collator().compare;
const byNumber = (a, b) => a - b;

// Titles compare as their lower-cased forms do. A comparison that ignores case finds the same titles apart, in the
// same order, so only the titles it finds equal are lower-cased: lower-casing every title of a large list costs
// more than comparing them.
const collateCaseless = new Intl.Collator(undefined, { sensitivity: 'accent' }).compare;
const compareTitles = (a, b) => collateCaseless(a, b) || collate(a.toLowerCase(), b.toLowerCase());

const sortKeys = {
  name: { key: displayTitle, compare: compareTitles },
  play_time: { key: (game) => game.total_play_time, compare: byNumber },
  last_played: { key: (game) => game.last_played_at ?? '', compare: collate },
  added: { key: (game) => game.added_at, compare: collate },
};

/** The place of the game whose text holds offset `at` of the joined search text, games starting at `starts`. */
function gameAt(starts, at) {
  let low = 0;
  let high = starts.length - 2;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (starts[middle] <= at) low = middle;
    else high = middle - 1;
  }
  return low;
}

/**
 * What filtering a list reads, made once per list when first needed: the games' search texts joined into one text,
 * and, per sort key and direction, the games' keys, their positions in that stable sort and the games in that
 * order. A filter then keeps games in sorted order, which is the order a stable sort of the games it keeps gives.
 * An order of the list a reload replaces is taken over when every position holds the same key.
 */
class ListIndex {
  #games;
  #fields = [];
  #search = null;
  #orders = new Map();
  #earlier;

  constructor(games, earlier = new Map()) {
    this.#games = games;
    this.#earlier = earlier;
  }

  /** The orders made so far (their keys and positions, not this list's games), for the index of a list that
   * replaces this one. */
  orders() {
    const made = [...this.#orders].map(([name, { keys, positions }]) => [name, { keys, positions }]);
    return new Map([...this.#earlier, ...made]);
  }

  /**
   * Makes the search texts of up to `count` more games; answers whether every game's are made. The last slice
   * joins them into one text, each game's starting at its place in `starts`.
   */
  makeFields(count) {
    if (this.#search) return true;
    const end = Math.min(this.#games.length, this.#fields.length + count);
    for (let at = this.#fields.length; at < end; at++) this.#fields.push(joinedFields(searchFields(this.#games[at])));
    if (end < this.#games.length) return false;
    const starts = new Int32Array(end + 1);
    for (let at = 0; at < end; at++) starts[at + 1] = starts[at] + this.#fields[at].length + 1;
    this.#search = { text: this.#fields.join(fieldSeparator), starts };
    this.#fields = null;
    return true;
  }

  /** Per game, 1 where one of its search texts holds `needle`. */
  matches(needle) {
    const found = new Uint8Array(this.#games.length);
    if (needle.includes(fieldSeparator)) {
      this.#games.forEach((game, at) => {
        if (searchFields(game).some((field) => field.includes(needle))) found[at] = 1;
      });
      return found;
    }
    // The needle holds no separator, so each place it is found lies within one text of one game.
    this.makeFields(Infinity);
    const { text, starts } = this.#search;
    for (let from = text.indexOf(needle); from !== -1;) {
      const at = gameAt(starts, from);
      found[at] = 1;
      from = text.indexOf(needle, starts[at + 1]);
    }
    return found;
  }

  #order(sortBy, direction) {
    const name = `${sortBy}:${direction}`;
    let order = this.#orders.get(name);
    if (!order) {
      const { key, compare } = sortKeys[sortBy];
      const keys = this.#games.map(key);
      const earlier = this.#earlier.get(name);
      this.#earlier.delete(name);
      const same = earlier?.keys.length === keys.length && keys.every((value, at) => value === earlier.keys[at]);
      if (same) {
        order = earlier;
      } else {
        const positions = Array.from(keys, (_, position) => position);
        positions.sort((a, b) => direction * compare(keys[a], keys[b]));
        order = { keys, positions: Int32Array.from(positions) };
      }
      this.#orders.set(name, order);
    }
    return order;
  }

  order(sortBy, direction) {
    return this.#order(sortBy, direction).positions;
  }

  /**
   * Every game of `games` (this list, or one that differs from it only in favourite marks) in that order; made
   * once per order and list, and never changed by callers.
   */
  sorted(sortBy, direction, games) {
    const order = this.#order(sortBy, direction);
    if (order.sorted?.games !== games) {
      order.sorted = { games, inOrder: Array.from(order.positions, (position) => games[position]) };
    }
    return order.sorted.inOrder;
  }
}

const listIndexes = new WeakMap();

function listIndex(games) {
  let index = listIndexes.get(games);
  if (!index) {
    index = new ListIndex(games);
    listIndexes.set(games, index);
  }
  return index;
}

const fieldsPerTask = 2000;

/**
 * Makes the search texts of the store's list `list` a slice per task while it stays the store's, so that a first
 * search finds them made instead of making them all at once.
 */
function prepareSearch(list) {
  const makeSome = () => {
    if (useLibraryStore.getState().games === list && !listIndex(list).makeFields(fieldsPerTask)) {
      setTimeout(makeSome, 0);
    }
  };
  setTimeout(makeSome, 0);
}

/** Lets `games`, which differs from `from` only in favourite marks, use the index made for `from`. */
function keepIndex(from, games) {
  if (from.length === games.length) listIndexes.set(games, listIndex(from));
  return games;
}

/** Lets the index of `games`, which replaces `from`, take over the orders of `from` that still hold. */
function inheritIndex(from, games) {
  const earlier = listIndexes.get(from);
  if (earlier && !listIndexes.has(games)) listIndexes.set(games, new ListIndex(games, earlier.orders()));
  return games;
}

/** Console, search, genre, favourite and multiplayer filters, then a stable sort of a copy. */
export function filterGames(games, consoleId, searchQuery, filters) {
  const index = listIndex(games);
  const needle = searchQuery.trim() === '' ? null : searchable(searchQuery);
  const { genre, favoritesOnly, multiplayerOnly, sortBy } = filters;
  const direction = filters.sortOrder === 'asc' ? 1 : -1;
  const unfiltered = consoleId === 'all' && needle === null && genre === '' && !favoritesOnly && !multiplayerOnly;
  if (unfiltered && sortKeys[sortBy]) return index.sorted(sortBy, direction, games);
  const found = needle === null ? null : index.matches(needle);
  const kept = (position) => {
    const game = games[position];
    if (consoleId !== 'all' && game.console_id !== consoleId) return false;
    if (found !== null && found[position] === 0) return false;
    if (genre !== '' && game.metadata?.genre !== genre) return false;
    if (favoritesOnly && !game.is_favorite) return false;
    return !multiplayerOnly || Boolean(game.metadata?.has_multiplayer);
  };
  const result = [];
  if (sortKeys[sortBy]) {
    const order = index.order(sortBy, direction);
    for (let at = 0; at < order.length; at++) if (kept(order[at])) result.push(games[order[at]]);
  } else {
    for (let position = 0; position < games.length; position++) if (kept(position)) result.push(games[position]);
  }
  return result;
}

/**
 * The first `count` of `items` in a stable sort by `compare` (equal items keep their order), found in one pass
 * without sorting them all.
 */
export function firstSorted(items, count, compare) {
  const first = [];
  if (count <= 0) return first;
  for (const item of items) {
    if (first.length === count && compare(item, first[first.length - 1]) >= 0) continue;
    let low = 0;
    let high = first.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (compare(item, first[middle]) < 0) high = middle;
      else low = middle + 1;
    }
    first.splice(low, 0, item);
    if (first.length > count) first.pop();
  }
  return first;
}

/** The number of items per console id, with "all" counting every item. */
export function countConsoles(items, consoleOf = (game) => game.console_id) {
  const counts = { all: items.length };
  for (const item of items) {
    const consoleId = consoleOf(item);
    counts[consoleId] = (counts[consoleId] ?? 0) + 1;
  }
  return counts;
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

// While the whole list of a first load is on its way, the light list orders, filters and counts the library and
// the records of the first screenful are drawn. Only the views the light list can tell are drawn so: the name
// order with any console, search or filter, and a collection (its games in library order, the light list's
// order). Small libraries arrive whole at once.
export const previewSize = 64; // the cards of the largest first screen: 8 columns of 8 rows
const previewMinimum = 100;

/** The key of the view `state` selects when the light list can order it (a collection's: its ids), else null. */
function previewView({ collectionGameIds, searchQuery, filters, selectedConsole }) {
  if (collectionGameIds !== null) return collectionGameIds;
  if (filters.sortBy !== 'name') return null;
  const { sortOrder, genre, favoritesOnly, multiplayerOnly } = filters;
  const search = searchQuery.trim() === '' ? '' : searchQuery;
  return JSON.stringify([selectedConsole, sortOrder, search, genre, favoritesOnly, multiplayerOnly]);
}

/** The first screenful's games to draw: their records once they arrived, else what the light list tells. */
export const previewGames = (preview) => (preview.games.length > 0 ? preview.games : preview.lightGames);

/** Whether the grid draws the first screenful of a first load (the games of the view still selected). */
export const previewShown = (state) =>
  !state.gamesLoaded &&
  state.preview !== null &&
  previewGames(state.preview).length > 0 &&
  previewView(state) === state.preview.view;

/** Whether the library could not be read at all: nothing to show but the error. */
export const libraryUnreadable = (state) => state.loadError !== null && state.games.length === 0;

/** Whether no list is there to count or show: a first load under way, or a library that cannot be read. */
export const nothingRead = (state) => state.games.length === 0 && (state.isLoading || state.loadError !== null);

// The light list, by columns: `ids`, `consoles`, `titles` (shown), `flags`, `genres`, `publishers` and `names`
// (null where the title shown is the name); consoles, genres and publishers by their place in `texts`. A game is
// its position in the columns.
const entryFavorite = 1;
const entryMultiplayer = 2;
const lightFields = new WeakMap();

/** The light list a get_game_index answer holds. */
const lightListIn = ({ ids, consoles, titles, flags, genres, publishers, names, texts }) => ({
  ids,
  consoles,
  titles,
  flags,
  genres,
  publishers,
  names,
  texts,
});

/** The text of the light list at `place` among its texts, or null for none. */
const placedText = (texts, place) => (place === null || place === undefined ? null : texts[place]);

/** The search texts of the light list's game at `at`, as searchFields gives a game's. */
function entryFields({ titles, names, genres, publishers, texts }, at) {
  return textFields([
    titles[at],
    names[at] ?? titles[at],
    placedText(texts, genres[at]),
    placedText(texts, publishers[at]),
  ]);
}

/** The search texts of each light list game, joined, made once per list. */
function lightSearchFields(lightList) {
  let fields = lightFields.get(lightList.ids);
  if (!fields) {
    fields = lightList.ids.map((_, at) => joinedFields(entryFields(lightList, at)));
    lightFields.set(lightList.ids, fields);
  }
  return fields;
}

const allPositions = (count) => Array.from({ length: count }, (_, at) => at);

/** The positions of the light list's games in the view `state` selects, as filterGames keeps them, in list order. */
function positionsInView(lightList, state) {
  const { ids, consoles, flags, genres, texts } = lightList;
  const { selectedConsole: consoleId, collectionGameIds, searchQuery, filters } = state;
  const all = allPositions(ids.length);
  if (collectionGameIds !== null) return all.filter((at) => collectionGameIds.has(ids[at]));
  const needle = searchQuery.trim() === '' ? null : searchable(searchQuery);
  const { genre: genreText, favoritesOnly, multiplayerOnly } = filters;
  if (consoleId === 'all' && needle === null && genreText === '' && !favoritesOnly && !multiplayerOnly) return all;
  const fields = needle === null ? null : lightSearchFields(lightList);
  const consolePlace = texts.indexOf(consoleId);
  const genre = texts.indexOf(genreText);
  return all.filter((at) => {
    const flagsAt = flags[at] ?? 0;
    if (consoleId !== 'all' && consoles[at] !== consolePlace) return false;
    if (needle !== null && !matchesSearch(fields[at], needle, () => entryFields(lightList, at))) return false;
    if (genreText !== '' && (genre === -1 || genres[at] !== genre)) return false;
    if (favoritesOnly && !(flagsAt & entryFavorite)) return false;
    return !multiplayerOnly || Boolean(flagsAt & entryMultiplayer);
  });
}

/** The positions of the first screenful of `view` (previewView) among the light list's games at `inView`. */
function firstScreen(lightList, inView, view, state) {
  if (view === null) return [];
  if (view === state.collectionGameIds) return inView.slice(0, previewSize);
  const { titles } = lightList;
  const direction = state.filters.sortOrder === 'asc' ? 1 : -1;
  return firstSorted(inView, previewSize, (a, b) => direction * compareTitles(titles[a], titles[b]));
}

/**
 * The light list's game at `at` as a card draws it until its record arrives: what the light list tells of it, the
 * year, play time and cover path left for the record.
 */
function lightGame({ ids, consoles, titles, flags, genres, publishers, names, texts }, at) {
  return {
    recordPending: true,
    id: ids[at],
    name: names[at] ?? titles[at],
    console_id: texts[consoles[at]],
    is_favorite: Boolean(flags[at] & entryFavorite),
    metadata: {
      title: titles[at],
      genre: placedText(texts, genres[at]),
      publisher: placedText(texts, publishers[at]),
      has_multiplayer: Boolean(flags[at] & entryMultiplayer),
    },
  };
}

/**
 * The light list's counts, and the first screenful of the view `state` selects, in its order: its ids, and its
 * games as the light list tells them.
 */
function previewOf(lightList, state) {
  const { consoles, texts } = lightList;
  const view = consoles.length > previewMinimum ? previewView(state) : null;
  const inView = view === null ? [] : positionsInView(lightList, state);
  const first = firstScreen(lightList, inView, view, state);
  return {
    view,
    total: inView.length,
    consoleCounts: countConsoles(consoles, (place) => texts[place]),
    ids: first.map((at) => lightList.ids[at]),
    lightGames: first.map((at) => lightGame(lightList, at)),
  };
}

/**
 * A collection's first screenful before the light list has arrived: its ids come in library order, so the first
 * of them are its first cards. The console counts wait for the light list.
 */
const collectionPreviewOf = (collectionGameIds) => ({
  view: collectionGameIds,
  total: collectionGameIds.size,
  consoleCounts: null,
  ids: [...collectionGameIds].slice(0, previewSize),
  lightGames: [],
});

const sameIds = (a, b) => a.length === b.length && a.every((id, at) => id === b[at]);

/**
 * During a first load, orders and counts the view now selected from the light list (a collection even before it)
 * and asks for the records of its first screenful, drawn when they arrive while that view is still the one drawn.
 * A first screenful already asked for or drawn is kept when the view and its ids are the same.
 */
function showPreview(set, get) {
  const state = get();
  const { lightList, gamesLoaded, isLoading, collectionGameIds } = state;
  if (gamesLoaded || (lightList === null && (collectionGameIds === null || !isLoading))) return;
  const next = lightList === null ? collectionPreviewOf(collectionGameIds) : previewOf(lightList, state);
  const current = state.preview;
  if (current !== null && current.view === next.view && sameIds(current.ids, next.ids)) {
    set({ preview: { ...next, ids: current.ids, games: current.games } });
    return;
  }
  const { ids } = next;
  set({ preview: { ...next, games: [] } });
  if (ids.length === 0) return;
  commands.getGamesByIds(ids).then(
    (games) => set((now) => (now.preview?.ids === ids ? { preview: { ...now.preview, games } } : {})),
    () => {}, // no first screenful: the whole list decides
  );
}

/** The state change of a whole list that arrived, with the library revision it reflects. */
const landed = (games, revision) => (state) => ({
  games,
  filteredGames: filteredFrom(state, inheritIndex(state.games, games)),
  availableGenres: collectGenres(games),
  selectedGame: reloadedSelection(state.selectedGame, games),
  isLoading: false,
  loadError: null,
  gamesLoaded: true,
  revision,
  preview: null,
  lightList: null,
});

function loadFailed(error) {
  console.error('Erreur chargement jeux :', error);
  return { isLoading: false, loadError: String(error), preview: null, lightList: null };
}

/** A first load: the light list, the records of the first screenful, then the whole list. */
async function loadFirstScreen(set, get) {
  set({ isLoading: true });
  try {
    const index = await commands.getGameIndex();
    set({ lightList: lightListIn(index) });
    showPreview(set, get);
    const games = await commands.getAllGames(); // asked at once: answered right after the records
    set(landed(games, index.revision));
  } catch (error) {
    set(loadFailed(error));
  }
}

const withFavoriteFlipped = (game) => ({ ...game, is_favorite: !game.is_favorite });

/** The record of game `id` among the games the grid shows, or what the first screenful tells of it, or null. */
function shownGame({ filteredGames, preview }, id) {
  const find = (games) => games.find((game) => game.id === id);
  return find(filteredGames) ?? (preview ? (find(preview.games) ?? find(preview.lightGames)) : undefined) ?? null;
}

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
  const games = state.games === flipped.games ? before.games : keepIndex(state.games, state.games.map(restore));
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
  // Whether `games` holds an answer of the back end, and the library revision it reflects.
  gamesLoaded: false,
  revision: null,
  // During a first load: {view, total, consoleCounts, ids, lightGames, games} of the first screenful (previewOf),
  // and the light list it is drawn from.
  preview: null,
  lightList: null,
  // The library page's cover search: whether one runs, and the failure prefix of the one asked for meanwhile.
  coverSearch: { running: false, again: null },
  compatibility: {},
  filters: defaultFilters,
  availableGenres: [],
  // Bumped whenever a collection's membership changes outside the sidebar, which then reloads its counts.
  collectionsRevision: 0,
  collectionGameIds: null,

  loadGames: async () => {
    set({ isLoading: true });
    // Read before the list is asked for (the list is read apart from other commands), so that the list is at
    // least as new as the revision it is kept with.
    const revision = await commands.getLibraryRevision().catch(() => null);
    try {
      const games = await commands.getAllGames();
      set(landed(games, revision));
    } catch (error) {
      set(loadFailed(error));
    }
  },

  /** The library screen opens: a first load, or a reload only when the back end's library changed since. */
  openLibrary: async () => {
    const { isLoading, gamesLoaded, refreshGames } = get();
    if (isLoading) return;
    if (gamesLoaded) await refreshGames();
    else await loadFirstScreen(set, get);
  },

  /** Reloads the library when it changed since the list the store holds (or when that cannot be told). */
  refreshGames: async () => {
    const revision = await commands.getLibraryRevision().catch(() => null);
    if (revision === null || revision !== get().revision) await get().loadGames();
  },

  /**
   * Searches the missing covers, then reloads what changed. One search at a time: one asked for meanwhile
   * starts when the running one ends. A failure is logged after `failurePrefix`; a run that ended badly (the
   * cover folder refused a cover, the service stopped it) is told to `onBadEnding(type, message)`.
   */
  searchMissingCovers: (failurePrefix, onBadEnding = null) => {
    const asked = { failurePrefix, onBadEnding };
    if (get().coverSearch.running) {
      set({ coverSearch: { running: true, again: asked } });
      return;
    }
    set({ coverSearch: { running: true, again: null } });
    commands
      .fetchMissingArtwork()
      .then(
        (summary) => {
          const bad = summary ? badEndingToast('Le service des jaquettes', summary) : null;
          if (bad !== null) onBadEnding?.(...bad);
          return get().refreshGames();
        },
        (error) => console.error(failurePrefix, error),
      )
      .finally(() => {
        const { again } = get().coverSearch;
        set({ coverSearch: { running: false, again: null } });
        if (again !== null) get().searchMissingCovers(again.failurePrefix, again.onBadEnding);
      });
  },

  filterByConsole: (consoleId) => {
    set((state) => {
      const next = { ...state, selectedConsole: consoleId, collectionGameIds: null };
      return { selectedConsole: consoleId, collectionGameIds: null, filteredGames: filteredFrom(next) };
    });
    showPreview(set, get);
  },

  filterBySearch: (searchQuery) => {
    set((state) => {
      const next = { ...state, searchQuery, collectionGameIds: null };
      return { searchQuery, collectionGameIds: null, filteredGames: filteredFrom(next) };
    });
    showPreview(set, get);
  },

  setFilters: (partial) => {
    set((state) => {
      const filters = { ...state.filters, ...partial };
      return {
        filters,
        collectionGameIds: null,
        filteredGames: filteredFrom({ ...state, filters, collectionGameIds: null }),
      };
    });
    showPreview(set, get);
  },

  /** Shows only the games whose ids are given (a collection's), until the next filter. */
  showCollection: (gameIds) => {
    set((state) => {
      const next = { ...state, selectedConsole: 'all', collectionGameIds: gameIds };
      return { selectedConsole: 'all', collectionGameIds: gameIds, filteredGames: filteredFrom(next) };
    });
    showPreview(set, get);
  },

  setSelectedGame: (selectedGame) => set({ selectedGame }),

  /**
   * Opens the panel of a game the grid shows. A card drawn before its record arrived opens with what it shows
   * (`recordPending`) while that record is asked for; the record then takes its place, unless another game was
   * opened or the whole list landed meanwhile.
   */
  openGame: (id) => {
    const game = shownGame(get(), id);
    set({ selectedGame: game });
    if (!game?.recordPending) return;
    commands.getGamesByIds([id]).then(
      ([record]) => set((now) => (now.selectedGame === game ? { selectedGame: record ?? null } : {})),
      () => {}, // the whole list brings it
    );
  },

  collectionsChanged: () => set((state) => ({ collectionsRevision: state.collectionsRevision + 1 })),

  /** Flips the mark at once; answers null once stored, or the back end's reason after putting the mark back. */
  toggleFavorite: async (gameId) => {
    const before = get();
    const flip = (game) => (game.id === gameId ? withFavoriteFlipped(game) : game);
    const games = keepIndex(before.games, before.games.map(flip));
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

useLibraryStore.subscribe((state, previous) => {
  if (state.games !== previous.games && state.games.length > 0) prepareSearch(state.games);
});

/** Selects the console filter `step` places after (or before, when negative) the current one, wrapping. */
export function cycleConsoleFilter(step) {
  const { selectedConsole, filterByConsole } = useLibraryStore.getState();
  const count = consoleFilters.length;
  const index = consoleFilters.findIndex((entry) => entry.id === selectedConsole);
  filterByConsole(consoleFilters[(((index + step) % count) + count) % count].id);
}
