import { useCallback, useEffect, useState } from 'react';
import * as commands from '../../lib/commands.js';
import { useLatest } from '../../hooks/useLatest.js';
import { displayTitle } from '../../stores/libraryStore.js';

export const DEFAULT_PORT = 55435;
const INT32_MAX = 2 ** 31 - 1;

/**
 * The port typed in the join form, sent as typed so that the back end judges it: an empty field is the
 * default port, a whole number (sign allowed) is that number; anything else, or a number no command argument
 * can carry, is null.
 */
export function parsePort(text) {
  const typed = text.trim();
  if (typed === '') return DEFAULT_PORT;
  if (!/^[+-]?\d+$/.test(typed)) return null;
  const port = Number(typed);
  return Math.abs(port) <= INT32_MAX ? port : null;
}

/** The back end's own words for a port it refuses, for one that cannot even be sent. */
export const invalidPortText = (text) => `Port de l'hôte invalide : ${text.trim()} (1-65535 uniquement)`;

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

/**
 * The library's games for a game list. `reload` asks for them again; a failed load keeps the list and gives
 * the rejection's text, shown in place of the list until a load succeeds. `onLoaded` gets each list. `settled`
 * is false until a load has answered, and again while a reload runs.
 */
export function useGameList(onLoaded) {
  const [games, setGames] = useState([]);
  const [loadError, setLoadError] = useState(null);
  const [settled, setSettled] = useState(false);
  const latest = useLatest(onLoaded);
  const reload = useCallback(() => {
    setSettled(false);
    commands.getAllGames().then(
      (list) => {
        setGames(list);
        setLoadError(null);
        setSettled(true);
        latest.current?.(list);
      },
      (rejection) => {
        console.error('Erreur chargement jeux :', rejection);
        setLoadError(rejectionText(rejection, 'erreur inconnue'));
        setSettled(true);
      },
    );
  }, [latest]);
  return { games, loadError, settled, reload };
}

/**
 * Once a game is chosen, focus goes on to what comes next: `next()` answers that element (rendered by then), so
 * the pad reaches the form's action in one press instead of walking the list below.
 */
export function useFocusAfterChoice(next) {
  const [choice, setChoice] = useState(null);
  const latestNext = useLatest(next);
  useEffect(() => {
    if (choice !== null) latestNext.current()?.focus({ focusVisible: choice.ringShown });
  }, [choice, latestNext]);
  return (chosenFrom) => setChoice({ ringShown: Boolean(chosenFrom?.matches(':focus-visible')) });
}
