import { useEffect, useLayoutEffect, useRef } from 'react';
import { useLibraryStore } from '../../stores/libraryStore.js';

const cardOf = (area, id) => area.querySelector(`[role="button"][data-game-id="${id}"]`);

/** The game that takes the place of `id` in `list` once it left it: the one after it, else the one before. */
function neighbourOf(id, before, list) {
  const index = before.findIndex((game) => game.id === id);
  if (index < 0 || list.length === 0) return null;
  return list[Math.min(index, list.length - 1)].id;
}

const focusLost = () => document.activeElement === null || document.activeElement === document.body;

/**
 * Keeps the focus on the library's games when the element holding it leaves the page while focus is meant to
 * stay: a card drawn anew (the grid laid out again, the whole list landing) hands it to the same game's new card,
 * a closed panel to its game's card, and a deleted game to the card that takes its place. Focus the user gives up
 * (a click on nothing) stays given up.
 */
export function useKeptCardFocus(areaRef) {
  const held = useRef(null);
  const shownList = useRef(useLibraryStore.getState().filteredGames);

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

  // After every drawing of the page, before the browser paints.
  useLayoutEffect(() => {
    const before = shownList.current;
    const list = useLibraryStore.getState().filteredGames;
    shownList.current = list;
    const kept = held.current;
    if (!kept || kept.element.isConnected || !focusLost()) return;
    const area = areaRef.current;
    const neighbour = neighbourOf(kept.gameId, before, list);
    const target = cardOf(area, kept.gameId) ?? (neighbour === null ? null : cardOf(area, neighbour));
    target?.focus({ preventScroll: true, focusVisible: kept.ringShown });
  });
}
