import { displayTitle } from '../../stores/libraryStore.js';

export const DEFAULT_PORT = 55435;
const HIGHEST_PORT = 65535;

/**
 * The port typed in the join form, read leniently (leading blanks, sign, digits up to the first
 * other character, "0x" for hexadecimal); anything that is not a usable port gives the default.
 */
export function parsePort(text) {
  const port = Number.parseInt(text);
  return Number.isInteger(port) && port > 0 && port <= HIGHEST_PORT ? port : DEFAULT_PORT;
}

/** The text of a rejection, or `fallback` when the rejection is not a text. */
export function rejectionText(error, fallback) {
  return typeof error === 'string' ? error : fallback;
}

/** Games whose title contains the search text, both lower-cased; the search is not trimmed. */
export function matchingGames(games, search) {
  const needle = search.toLowerCase();
  return games.filter((game) => displayTitle(game).toLowerCase().includes(needle));
}

/** The game the page was opened for (router state `gameId`), or null. */
export function requestedGame(games, locationState) {
  const gameId = locationState?.gameId;
  return games.find((game) => game.id === gameId) ?? null;
}
