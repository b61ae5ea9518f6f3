import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { GameCard } from './GameCard.jsx';
import { GameDetailPanel } from './DetailPanel.jsx';
import { LoadFailure } from '../../components/LoadFailure.jsx';
import { useToast } from '../../components/ToastProvider.jsx';
import { useEvent } from '../../lib/korvane.js';
import * as commands from '../../lib/commands.js';
import { displayTitle, useLibraryStore } from '../../stores/libraryStore.js';
import { EmptyState } from './EmptyState.jsx';
import { FilterBar } from './FilterBar.jsx';
import { SearchBar } from './SearchBar.jsx';
import { SelectionBar } from './SelectionBar.jsx';
import { Sidebar } from './Sidebar.jsx';
import { VirtualGrid } from './VirtualGrid.jsx';
import {
  cardMinWidth,
  gridGap,
  gridGeometry,
  gridInset,
  measureScrollbarWidth,
  virtualizeThreshold,
} from './gridGeometry.js';

const plural = (count, ending) => (count > 1 ? ending : '');

/** Content-box size of an element, 0 × 0 until first measured. */
function useElementSize(ref) {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver((entries) => {
      const { width, height } = entries[entries.length - 1].contentRect;
      setSize((current) => (current.width === width && current.height === height ? current : { width, height }));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

/** The ids picked for a group action; the ref lets handlers read the latest set synchronously. */
function useSelection() {
  const [selection, setSelection] = useState(() => new Set());
  const ref = useRef(selection);
  const update = useCallback((change) => {
    const next = change(ref.current);
    ref.current = next;
    setSelection(next);
  }, []);
  return { selection, ref, update };
}

const without = (set, id) => {
  if (!set.has(id)) return set;
  const next = new Set(set);
  next.delete(id);
  return next;
};

/** Starts the cover search once per mount, as soon as the library holds games. */
function useMissingArtworkOnce(games, loadGames) {
  const started = useRef(false);
  useEffect(() => {
    if (started.current || games.length === 0) return;
    started.current = true;
    commands.fetchMissingArtwork().then(
      () => loadGames(),
      (error) => console.error('Erreur fetch jaquettes auto :', error),
    );
  }, [games, loadGames]);
}

function useRomsDetected(loadGames, addToast) {
  useEvent('roms_detected', async ({ payload }) => {
    const { paths, count } = payload;
    addToast('info', `${count} nouveau${plural(count, 'x')} ROM détecté${plural(count, 's')} — scan en cours…`);
    try {
      await commands.importGames(paths);
    } catch (error) {
      console.error('Erreur import ROMs détectés :', error);
      return;
    }
    await loadGames();
    commands.fetchMissingArtwork().then(
      () => loadGames(),
      (error) => console.error('Erreur fetch jaquettes :', error),
    );
  });
}

function cardProps(game, compatibility, selection) {
  const metadata = game.metadata;
  const compat = compatibility[game.console_id];
  return {
    id: game.id,
    name: displayTitle(game),
    consoleId: game.console_id,
    artworkPath: metadata?.artwork_path ?? undefined,
    genre: metadata?.genre ?? undefined,
    year: metadata?.year ?? undefined,
    playTime: game.total_play_time,
    compatStatus: compat?.status,
    compatDetail: compat?.detail,
    isSelected: selection.has(game.id),
    isSelectionMode: selection.size > 0,
  };
}

function PlainGrid({ games, compatibility, selection, onPlay, onToggleSelect }) {
  return (
    <div
      className="grid h-full auto-rows-max content-start gap-4 overflow-y-auto p-6"
      style={{ gridTemplateColumns: `repeat(auto-fill, minmax(${cardMinWidth}px, 1fr))` }}
    >
      {games.map((game) => (
        <GameCard
          key={game.id}
          {...cardProps(game, compatibility, selection)}
          onPlay={onPlay}
          onToggleSelect={onToggleSelect}
        />
      ))}
    </div>
  );
}

function LargeGrid({ games, size, compatibility, selection, onPlay, onToggleSelect }) {
  const [scrollbarWidth] = useState(measureScrollbarWidth);
  const { columnCount, columnWidth, cardWidth, rowHeight } = useMemo(
    () => gridGeometry(size.width, 0, scrollbarWidth),
    [size.width, scrollbarWidth],
  );
  const rowCount = useMemo(() => Math.ceil(games.length / columnCount), [games.length, columnCount]);
  // Cells whose position props are unchanged skip redrawing while the grid scrolls.
  const Cell = useMemo(
    () =>
      memo(function Cell({ rowIndex, columnIndex, style }) {
        const game = games[rowIndex * columnCount + columnIndex];
        if (!game) return null;
        return (
          <div style={style}>
            <div
              style={{
                position: 'absolute',
                left: gridGap / 2,
                top: gridGap / 2,
                width: cardWidth,
                height: rowHeight - gridGap,
              }}
            >
              <GameCard
                {...cardProps(game, compatibility, selection)}
                onPlay={onPlay}
                onToggleSelect={onToggleSelect}
              />
            </div>
          </div>
        );
      }),
    [games, columnCount, cardWidth, rowHeight, compatibility, selection, onPlay, onToggleSelect],
  );
  return (
    <VirtualGrid
      columnCount={columnCount}
      columnWidth={columnWidth}
      rowCount={rowCount}
      rowHeight={rowHeight}
      width={size.width}
      height={size.height}
      style={{ padding: gridInset }}
    >
      {Cell}
    </VirtualGrid>
  );
}

function Loading() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-korvane-muted">
      <span className="h-8 w-8 rounded-full border-2 border-korvane-border border-t-korvane-accent animate-spin" />
      Chargement...
    </div>
  );
}

/** Whether the library could not be read at all: nothing to show but the error. */
const unreadable = (state) => state.loadError !== null && state.games.length === 0;

// A reload keeps the grid (and its scroll position) in place; only a first load shows the ring.
function LoadError({ message, onRetry }) {
  return (
    <div className="flex h-full items-center justify-center px-6">
      <LoadFailure title="Impossible de charger la bibliothèque" message={message} onRetry={onRetry} />
    </div>
  );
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

function GridArea({ size, selection, onPlay, onToggleSelect }) {
  const isLoading = useLibraryStore((state) => state.isLoading);
  const loadError = useLibraryStore((state) => state.loadError);
  const loadGames = useLibraryStore((state) => state.loadGames);
  const games = useLibraryStore((state) => state.games);
  const filteredGames = useLibraryStore((state) => state.filteredGames);
  const searchQuery = useLibraryStore((state) => state.searchQuery);
  const compatibility = useLibraryStore((state) => state.compatibility);
  if (isLoading && games.length === 0) return <Loading />;
  if (loadError !== null && games.length === 0) return <LoadError message={loadError} onRetry={loadGames} />;
  if (games.length === 0) return <EmptyState type="no-games" />;
  if (filteredGames.length === 0) return <EmptyState type="no-results" query={searchQuery} />;
  const Grid = filteredGames.length > virtualizeThreshold ? LargeGrid : PlainGrid;
  return (
    <Grid
      games={filteredGames}
      size={size}
      compatibility={compatibility}
      selection={selection}
      onPlay={onPlay}
      onToggleSelect={onToggleSelect}
    />
  );
}

export function LibraryPage() {
  const games = useLibraryStore((state) => state.games);
  const filteredCount = useLibraryStore((state) => state.filteredGames.length);
  const libraryUnreadable = useLibraryStore(unreadable);
  const selectedGame = useLibraryStore((state) => state.selectedGame);
  const loadGames = useLibraryStore((state) => state.loadGames);
  const loadCompatibility = useLibraryStore((state) => state.loadCompatibility);
  const setSelectedGame = useLibraryStore((state) => state.setSelectedGame);
  const deleteGame = useLibraryStore((state) => state.deleteGame);
  const { addToast } = useToast();
  const gridAreaRef = useRef(null);
  const size = useElementSize(gridAreaRef);
  const { selection, ref: selectionRef, update: updateSelection } = useSelection();
  const [deleting, setDeleting] = useState(false);

  useEffect(() => {
    loadGames();
    loadCompatibility();
  }, [loadGames, loadCompatibility]);
  useRomsDetected(loadGames, addToast);
  useReloadFailureToast(addToast);
  useMissingArtworkOnce(games, loadGames);

  // Each opening from a card takes focus into the panel, also when it already shows that game.
  const [panelFocusRequest, setPanelFocusRequest] = useState(0);
  const openGame = useCallback(
    (id) => {
      setSelectedGame(useLibraryStore.getState().filteredGames.find((game) => game.id === id) ?? null);
      setPanelFocusRequest((count) => count + 1);
    },
    [setSelectedGame],
  );
  const toggleSelect = useCallback(
    (id) => {
      if (selectionRef.current.has(id)) {
        updateSelection((current) => without(current, id));
        return;
      }
      setSelectedGame(null);
      updateSelection((current) => new Set(current).add(id));
    },
    [selectionRef, updateSelection, setSelectedGame],
  );
  const selectAll = () => {
    const all = useLibraryStore.getState().filteredGames;
    updateSelection((current) => (current.size === all.length ? new Set() : new Set(all.map((game) => game.id))));
  };
  const deleteSelected = async () => {
    const ids = [...selectionRef.current];
    if (ids.length === 0) return;
    setDeleting(true);
    const failures = [];
    await Promise.all(
      ids.map((id) =>
        deleteGame(id, false).then(
          () => updateSelection((current) => without(current, id)),
          (error) => failures.push(error),
        ),
      ),
    );
    if (failures.length > 0) {
      addToast('error', `Erreur suppression : ${String(failures[0])}`);
    } else {
      updateSelection(() => new Set());
      addToast(
        'success',
        `${ids.length} jeu${plural(ids.length, 'x')} supprimé${plural(ids.length, 's')} de la bibliothèque`,
      );
    }
    setDeleting(false);
  };

  const selecting = selection.size > 0;
  return (
    <div className="flex h-full overflow-hidden">
      <Sidebar />
      <main className="flex min-w-0 flex-1 flex-col">
        <header className="flex flex-wrap items-center gap-x-4 gap-y-2 border-b border-korvane-border/50 px-6 py-4">
          <SearchBar />
          <FilterBar />
          <span
            className={`ml-auto whitespace-nowrap text-sm ${selecting ? 'text-korvane-accent-text' : 'text-korvane-muted'}`}
          >
            {selecting
              ? `${selection.size} sélectionné${plural(selection.size, 's')}`
              : libraryUnreadable
                ? ''
                : `${filteredCount} jeu${filteredCount === 1 ? '' : 'x'}`}
          </span>
        </header>
        <div
          ref={gridAreaRef}
          data-testid="grid-area"
          data-pad-start
          className="relative min-h-0 flex-1 overflow-hidden"
        >
          <GridArea size={size} selection={selection} onPlay={openGame} onToggleSelect={toggleSelect} />
        </div>
      </main>
      {selectedGame && !selecting ? (
        <GameDetailPanel game={selectedGame} focusRequest={panelFocusRequest} onClose={() => setSelectedGame(null)} />
      ) : null}
      {selecting ? (
        <SelectionBar
          count={selection.size}
          allSelected={selection.size === filteredCount}
          deleting={deleting}
          onSelectAll={selectAll}
          onDelete={deleteSelected}
          onCancel={() => updateSelection(() => new Set())}
        />
      ) : null}
    </div>
  );
}
