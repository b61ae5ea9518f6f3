import { useEffect, useLayoutEffect, useRef } from 'react';
import { useEvent } from '../../lib/korvane.js';
import { useLibraryStore } from '../../stores/libraryStore.js';
import { plural } from './plural.js';

/** Asks for the cover search once per mount, as soon as the library holds games; a bad ending is told. */
function useMissingArtworkOnce(addToast) {
  const started = useRef(false);
  const hasGames = useLibraryStore((state) => state.games.length > 0);
  const searchMissingCovers = useLibraryStore((state) => state.searchMissingCovers);
  useEffect(() => {
    if (started.current || !hasGames) return;
    started.current = true;
    searchMissingCovers('Erreur fetch jaquettes auto :', addToast);
  }, [hasGames, searchMissingCovers, addToast]);
}

/** The back end has recorded what the watcher reports, whatever screen was shown: the open library reloads. */
function useRomsDetected(loadGames, searchMissingCovers, addToast) {
  useEvent('roms_detected', async ({ payload }) => {
    const { count } = payload;
    addToast('info', `${count} nouveau${plural(count, 'x')} ROM détecté${plural(count, 's')} — scan en cours…`);
    await loadGames();
    searchMissingCovers('Erreur fetch jaquettes :', addToast);
  });
}

/** The back end could not record what the watcher reported: the user is told which files and why. */
function useRomsNotRecorded(addToast) {
  useEvent('roms_not_recorded', ({ payload }) => {
    const { count, error } = payload;
    addToast('error', `${count} ROM détecté${plural(count, 's')} non enregistré${plural(count, 's')} : ${error}`);
  });
}

/** Error toast when a reload fails while the grid still shows the games of the last load. */
function useReloadFailureToast(addToast) {
  useEffect(
    () =>
      useLibraryStore.subscribe((state, previous) => {
        if (previous.isLoading && !state.isLoading && state.loadError !== null && state.games.length > 0)
          addToast('error', `Bibliothèque non rechargée : ${state.loadError}`);
      }),
    [addToast],
  );
}

/**
 * What the library screen keeps up while it is open: its load (or reload) and the consoles' compatibility, the
 * ROMs the watcher detects, the toast of a failed reload and the cover search once.
 */
export function useLibraryUpkeep(addToast) {
  const openLibrary = useLibraryStore((state) => state.openLibrary);
  const loadCompatibility = useLibraryStore((state) => state.loadCompatibility);
  const loadGames = useLibraryStore((state) => state.loadGames);
  const searchMissingCovers = useLibraryStore((state) => state.searchMissingCovers);
  // Before the first paint, so that the back end starts on the list while the page draws.
  useLayoutEffect(() => {
    openLibrary();
    loadCompatibility();
  }, [openLibrary, loadCompatibility]);
  useRomsDetected(loadGames, searchMissingCovers, addToast);
  useRomsNotRecorded(addToast);
  useReloadFailureToast(addToast);
  useMissingArtworkOnce(addToast);
}
