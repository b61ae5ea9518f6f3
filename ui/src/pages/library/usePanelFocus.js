import { useEffect, useRef } from 'react';
import { FOCUSABLE } from '../../hooks/modalFocus.js';
import { useLatest } from '../../hooks/useLatest.js';

// With no card left to go back to (the only game shown was deleted), the screen's search field takes the focus.
const emptyGridNeighbour = () =>
  document.querySelector('[data-pad-start] [data-game-id]') ? null : document.querySelector('[data-focus-fallback]');

/**
 * Focus goes into the panel (to its play button, else its first control) when it opens, shows another game or
 * is asked to (`focusRequest` changes), and back where it came from when the panel closes and leaves focus
 * nowhere: the element that had it, or the game's card when the grid has drawn that one anew, or with no game
 * left in the grid, the search field.
 */
export function usePanelFocus(panelRef, gameId, focusRequest) {
  const cameFrom = useRef({ element: null, ringShown: false });
  const shownGame = useLatest(gameId);
  useEffect(() => {
    const panel = panelRef.current;
    const active = document.activeElement;
    if (active && active !== document.body && !panel.contains(active))
      cameFrom.current = { element: active, ringShown: active.matches(':focus-visible') };
    // No scrolling to it: the panel may still be sliding in from beyond the window's edge. The ring shows
    // where it showed before (keyboard and pad), not after a click.
    const start = panel.querySelector('[data-primary-action]:not([disabled])') ?? panel.querySelector(FOCUSABLE);
    start?.focus({ preventScroll: true, focusVisible: cameFrom.current.ringShown });
  }, [panelRef, gameId, focusRequest]);
  useEffect(
    () => () => {
      if (document.activeElement !== document.body && document.activeElement !== null) return;
      const { element, ringShown } = cameFrom.current;
      const game = String(shownGame.current);
      const sameCard = element?.isConnected && (element.dataset.gameId ?? game) === game;
      const target = sameCard
        ? element
        : (document.querySelector(`[role="button"][data-game-id="${game}"]`) ?? emptyGridNeighbour());
      target?.focus({ preventScroll: true, focusVisible: ringShown });
    },
    [shownGame],
  );
}
