import {
  createContext,
  memo,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { GameCard } from './GameCard.jsx';
import { GameDetailPanel } from './DetailPanel.jsx';
import { LoadFailure } from '../../components/LoadFailure.jsx';
import { useToast } from '../../components/ToastProvider.jsx';
import { useEvent } from '../../lib/korvane.js';
import * as commands from '../../lib/commands.js';
import { displayTitle, nothingRead, previewShown, useLibraryStore } from '../../stores/libraryStore.js';
import { EmptyState } from './EmptyState.jsx';
import { FilterBar } from './FilterBar.jsx';
import { SearchBar } from './SearchBar.jsx';
import { SelectionBar } from './SelectionBar.jsx';
import { Sidebar } from './Sidebar.jsx';
import { useKeptCardFocus } from './useKeptCardFocus.js';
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

/** Asks for the cover search once per mount, as soon as the library holds games. */
function useMissingArtworkOnce() {
  const started = useRef(false);
  const hasGames = useLibraryStore((state) => state.games.length > 0);
  const searchMissingCovers = useLibraryStore((state) => state.searchMissingCovers);
  useEffect(() => {
    if (started.current || !hasGames) return;
    started.current = true;
    searchMissingCovers('Erreur fetch jaquettes auto :');
  }, [hasGames, searchMissingCovers]);
}

function useRomsDetected(loadGames, searchMissingCovers, addToast) {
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
    searchMissingCovers('Erreur fetch jaquettes :');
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

// The place of a card whose record has not arrived yet.
function CardPlaceholder() {
  return <div aria-hidden="true" className="h-full rounded-xl border border-korvane-border/50 bg-korvane-card/60" />;
}

// What the cells of the large grid draw. Read through a context so that the cell component stays one type:
// a new type would mount every cell anew (losing focus and the covers drawn) whenever the list or readiness changes.
const LargeGridCells = createContext(null);

const LargeGridCell = memo(function LargeGridCell({ rowIndex, columnIndex, style }) {
  const { games, count, columnCount, cardWidth, rowHeight, compatibility, selection, onPlay, onToggleSelect } =
    useContext(LargeGridCells);
  const index = rowIndex * columnCount + columnIndex;
  const game = games[index];
  if (index >= count) return null;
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
        {game ? (
          <GameCard {...cardProps(game, compatibility, selection)} onPlay={onPlay} onToggleSelect={onToggleSelect} />
        ) : (
          <CardPlaceholder />
        )}
      </div>
    </div>
  );
});

/** `count` cells (all the games when absent), drawing the cards of `games` and placeholders after them. */
function LargeGrid({ games, count = games.length, size, compatibility, selection, onPlay, onToggleSelect }) {
  const [scrollbarWidth] = useState(measureScrollbarWidth);
  const { columnCount, columnWidth, cardWidth, rowHeight } = useMemo(
    () => gridGeometry(size.width, 0, scrollbarWidth),
    [size.width, scrollbarWidth],
  );
  const rowCount = useMemo(() => Math.ceil(count / columnCount), [count, columnCount]);
  const cells = useMemo(
    () => ({ games, count, columnCount, cardWidth, rowHeight, compatibility, selection, onPlay, onToggleSelect }),
    [games, count, columnCount, cardWidth, rowHeight, compatibility, selection, onPlay, onToggleSelect],
  );
  return (
    <LargeGridCells.Provider value={cells}>
      <VirtualGrid
        columnCount={columnCount}
        columnWidth={columnWidth}
        rowCount={rowCount}
        rowHeight={rowHeight}
        width={size.width}
        height={size.height}
        style={{ padding: gridInset }}
      >
        {LargeGridCell}
      </VirtualGrid>
    </LargeGridCells.Provider>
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

const noSelection = new Set();

function GridArea({ size, selection, onPlay, onToggleSelect }) {
  const isLoading = useLibraryStore((state) => state.isLoading);
  const loadError = useLibraryStore((state) => state.loadError);
  const openLibrary = useLibraryStore((state) => state.openLibrary);
  const preview = useLibraryStore((state) => (previewShown(state) ? state.preview : null));
  const games = useLibraryStore((state) => state.games);
  const filteredGames = useLibraryStore((state) => state.filteredGames);
  const searchQuery = useLibraryStore((state) => state.searchQuery);
  const compatibility = useLibraryStore((state) => state.compatibility);
  // While the whole list of a first load is on its way: its first screenful, the other cells held in place. The
  // same grid then shows the whole list, keeping its scroll position.
  if (preview)
    return (
      <LargeGrid
        games={preview.games}
        count={preview.total}
        size={size}
        compatibility={compatibility}
        selection={noSelection}
        onPlay={onPlay}
      />
    );
  if (isLoading && games.length === 0) return <Loading />;
  if (loadError !== null && games.length === 0) return <LoadError message={loadError} onRetry={openLibrary} />;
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

/** The number of games the grid shows, or null while it shows none of the library (loading, unreadable). */
function useShownCount() {
  const filteredCount = useLibraryStore((state) => state.filteredGames.length);
  const noList = useLibraryStore(nothingRead);
  const previewTotal = useLibraryStore((state) => (previewShown(state) ? state.preview.total : null));
  if (previewTotal !== null) return previewTotal;
  return noList ? null : filteredCount;
}

/** The open game's record: from the grid's list, or the first screenful's while the whole list is on its way. */
function shownGame(id) {
  const { filteredGames, preview } = useLibraryStore.getState();
  const find = (games) => games.find((game) => game.id === id);
  return find(filteredGames) ?? (preview ? find(preview.games) : undefined) ?? null;
}

export function LibraryPage() {
  const shownCount = useShownCount();
  const isLoading = useLibraryStore((state) => state.isLoading);
  const filteredCount = useLibraryStore((state) => state.filteredGames.length);
  const selectedGame = useLibraryStore((state) => state.selectedGame);
  const loadGames = useLibraryStore((state) => state.loadGames);
  const openLibrary = useLibraryStore((state) => state.openLibrary);
  const searchMissingCovers = useLibraryStore((state) => state.searchMissingCovers);
  const loadCompatibility = useLibraryStore((state) => state.loadCompatibility);
  const setSelectedGame = useLibraryStore((state) => state.setSelectedGame);
  const deleteGame = useLibraryStore((state) => state.deleteGame);
  const { addToast } = useToast();
  const gridAreaRef = useRef(null);
  const pageRef = useRef(null);
  const size = useElementSize(gridAreaRef);
  useKeptCardFocus(pageRef);
  const { selection, ref: selectionRef, update: updateSelection } = useSelection();
  const [deleting, setDeleting] = useState(false);

  // Before the first paint, so that the back end starts on the list while the page draws.
  useLayoutEffect(() => {
    openLibrary();
    loadCompatibility();
  }, [openLibrary, loadCompatibility]);
  useRomsDetected(loadGames, searchMissingCovers, addToast);
  useReloadFailureToast(addToast);
  useMissingArtworkOnce();

  // Each opening from a card takes focus into the panel, also when it already shows that game.
  const [panelFocusRequest, setPanelFocusRequest] = useState(0);
  const openGame = useCallback(
    (id) => {
      setSelectedGame(shownGame(id));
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
    <div ref={pageRef} className="flex h-full overflow-hidden">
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
              : shownCount === null
                ? ''
                : `${shownCount} jeu${shownCount === 1 ? '' : 'x'}`}
          </span>
        </header>
        <div
          ref={gridAreaRef}
          data-testid="grid-area"
          aria-busy={isLoading}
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
