import { createContext, memo, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { GameCard } from './GameCard.jsx';
import { LoadFailure } from '../../components/LoadFailure.jsx';
import { displayTitle, previewGames, previewShown, useLibraryStore } from '../../stores/libraryStore.js';
import { EmptyState } from './EmptyState.jsx';
import { VirtualGrid } from './VirtualGrid.jsx';
import {
  cardMinWidth,
  gridGap,
  gridGeometry,
  gridInset,
  measureScrollbarWidth,
  virtualizeThreshold,
} from './gridGeometry.js';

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

// A card asks for its cover once scrolling has stopped with the card drawn, not for every card scrolled past.
const LargeGridCell = memo(function LargeGridCell({ rowIndex, columnIndex, style, isScrolling }) {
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
          <GameCard
            {...cardProps(game, compatibility, selection)}
            shownByGrid={!isScrolling}
            onPlay={onPlay}
            onToggleSelect={onToggleSelect}
          />
        ) : (
          <CardPlaceholder />
        )}
      </div>
    </div>
  );
});

// When the columns or the list change, the row of the game that focus stays on is brought into view.
function useKeptGameInView(keptGame, games, columnCount) {
  const control = useRef(null);
  useLayoutEffect(() => {
    const id = keptGame?.();
    const index = id === null || id === undefined ? -1 : games.findIndex((game) => game.id === id);
    if (index >= 0) control.current?.showRow(Math.floor(index / columnCount));
  }, [keptGame, games, columnCount]);
  return control;
}

/** `count` cells (all the games when absent), drawing the cards of `games` and placeholders after them. */
function LargeGrid({ games, count = games.length, size, compatibility, selection, onPlay, onToggleSelect, keptGame }) {
  const [scrollbarWidth] = useState(measureScrollbarWidth);
  const { columnCount, columnWidth, cardWidth, rowHeight } = useMemo(
    () => gridGeometry(size.width, 0, scrollbarWidth),
    [size.width, scrollbarWidth],
  );
  const rowCount = useMemo(() => Math.ceil(count / columnCount), [count, columnCount]);
  const control = useKeptGameInView(keptGame, games, columnCount);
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
        controlRef={control}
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

const noSelection = new Set();

function GridArea({ size, selection, onPlay, onToggleSelect, keptGame }) {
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
        games={previewGames(preview)}
        count={preview.total}
        size={size}
        compatibility={compatibility}
        selection={noSelection}
        onPlay={onPlay}
        keptGame={keptGame}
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
      keptGame={keptGame}
    />
  );
}

/** The library's grid area: the games the store shows, in a plain grid or, when many, a virtualised one. */
export function LibraryGridArea(gridProps) {
  const isLoading = useLibraryStore((state) => state.isLoading);
  const gridAreaRef = useRef(null);
  const size = useElementSize(gridAreaRef);
  return (
    <div
      ref={gridAreaRef}
      data-testid="grid-area"
      aria-busy={isLoading}
      data-pad-start
      data-pad-contain="down"
      className="relative min-h-0 flex-1 overflow-hidden"
    >
      <GridArea size={size} {...gridProps} />
    </div>
  );
}
