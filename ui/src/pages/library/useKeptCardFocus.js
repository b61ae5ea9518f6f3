import { useCallback, useEffect, useRef } from 'react';
import { useLibraryStore } from '../../stores/libraryStore.js';

const cardOf = (area, id) => area.querySelector(`[role="button"][data-game-id="${id}"]`);

const gameShownBy = (element) => Number(element.closest('[data-game-id]')?.dataset.gameId);

/** The game that takes the place of `id` in `list` once it left it: the one after it, else the one before. */
function neighbourOf(id, before, list) {
  const index = before.findIndex((game) => game.id === id);
  if (index < 0 || list.length === 0) return null;
  return list[Math.min(index, list.length - 1)].id;
}

const focusLost = () => document.activeElement === null || document.activeElement === document.body;

/**
 * Keeps the focus on the library's game (by its id) while focus is meant to stay there: a card drawn anew, or
 * given another game by the grid (its cells are kept by position), hands it to the game's own card once drawn; a
 * closed panel hands it to its game's card, and a game that leaves the list to the one that takes its place.
 * Focus the user gives up (a click on nothing) stays given up. Answers `keptGame()`, the id of that game or null,
 * for the grid to keep its card in view when it lays itself out anew.
 */
export function useKeptCardFocus(areaRef) {
  const held = useRef(null);

  useEffect(() => {
    const area = areaRef.current;
    const onFocusIn = (event) => {
      const game = area.contains(event.target) ? event.target.closest('[data-game-id]') : null;
      held.current = game
        ? {
            element: event.target,
            gameId: Number(game.dataset.gameId),
            ringShown: event.target.matches(':focus-visible'),
          }
        : null;
    };
    const onFocusOut = (event) => {
      const left = event.target;
      if (event.relatedTarget !== null) return;
      // A control disabled while it works (a delete under way) loses focus without the user giving it up.
      queueMicrotask(() => {
        if (left.isConnected && !left.disabled && held.current?.element === left) held.current = null;
      });
    };
    document.addEventListener('focusin', onFocusIn);
    document.addEventListener('focusout', onFocusOut);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('focusout', onFocusOut);
    };
  }, [areaRef]);

  // A game that leaves the list hands its place to its neighbour.
  useEffect(
    () =>
      useLibraryStore.subscribe((state, previous) => {
        const kept = held.current;
        if (!kept || state.filteredGames === previous.filteredGames) return;
        if (state.filteredGames.some((game) => game.id === kept.gameId)) return;
        const neighbour = neighbourOf(kept.gameId, previous.filteredGames, state.filteredGames);
        if (neighbour !== null) held.current = { ...kept, gameId: neighbour };
      }),
    [],
  );

  // After every change of the page's elements, before the browser paints.
  useEffect(() => {
    const area = areaRef.current;
    const restore = () => {
      const kept = held.current;
      if (!kept) return;
      const elsewhere = kept.element.isConnected
        ? document.activeElement !== kept.element || gameShownBy(kept.element) === kept.gameId
        : !focusLost();
      if (elsewhere) return;
      cardOf(area, kept.gameId)?.focus({ preventScroll: true, focusVisible: kept.ringShown });
    };
    const observer = new MutationObserver(restore);
    observer.observe(area, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-game-id'] });
    return () => observer.disconnect();
  }, [areaRef]);

  return useCallback(() => held.current?.gameId ?? null, []);
}
