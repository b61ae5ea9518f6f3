import { useCallback, useRef, useState } from 'react';
import { GameDetailPanel } from './DetailPanel.jsx';
import { useToast } from '../../components/ToastProvider.jsx';
import { nothingRead, previewShown, useLibraryStore } from '../../stores/libraryStore.js';
import { FilterBar } from './FilterBar.jsx';
import { LibraryGridArea } from './LibraryGrid.jsx';
import { plural } from './plural.js';
import { SearchBar } from './SearchBar.jsx';
import { SelectionBar } from './SelectionBar.jsx';
import { Sidebar } from './Sidebar.jsx';
import { useGroupSelection } from './useGroupSelection.js';
import { useKeptCardFocus } from './useKeptCardFocus.js';
import { useLibraryUpkeep } from './useLibraryUpkeep.js';

/** The number of games the grid shows, or null while it shows none of the library (loading, unreadable). */
function useShownCount() {
  const filteredCount = useLibraryStore((state) => state.filteredGames.length);
  const noList = useLibraryStore(nothingRead);
  const previewTotal = useLibraryStore((state) => (previewShown(state) ? state.preview.total : null));
  if (previewTotal !== null) return previewTotal;
  return noList ? null : filteredCount;
}

/** The header's count: the games picked for a group action, else the games shown. */
function HeaderCount({ picked }) {
  const shownCount = useShownCount();
  return (
    <span
      className={`ml-auto whitespace-nowrap text-sm ${picked > 0 ? 'text-korvane-accent-text' : 'text-korvane-muted'}`}
    >
      {picked > 0
        ? `${picked} sélectionné${plural(picked, 's')}`
        : shownCount === null
          ? ''
          : `${shownCount} jeu${shownCount === 1 ? '' : 'x'}`}
    </span>
  );
}

/** Opens a game's detail panel from its card; each opening takes focus into the panel, also for the game shown. */
function useOpenedGame() {
  const setSelectedGame = useLibraryStore((state) => state.setSelectedGame);
  const openStoredGame = useLibraryStore((state) => state.openGame);
  const [focusRequest, setFocusRequest] = useState(0);
  const openGame = useCallback(
    (id) => {
      openStoredGame(id);
      setFocusRequest((count) => count + 1);
    },
    [openStoredGame],
  );
  return { openGame, focusRequest, close: () => setSelectedGame(null) };
}

export function LibraryPage() {
  const filteredCount = useLibraryStore((state) => state.filteredGames.length);
  const selectedGame = useLibraryStore((state) => state.selectedGame);
  const { addToast } = useToast();
  const pageRef = useRef(null);
  const keptGame = useKeptCardFocus(pageRef);
  useLibraryUpkeep(addToast);
  const { openGame, focusRequest, close } = useOpenedGame();
  const { selection, deleting, toggleSelect, selectAll, deleteSelected, cancel } = useGroupSelection(addToast);

  const selecting = selection.size > 0;
  return (
    <div ref={pageRef} className="flex h-full overflow-hidden">
      <Sidebar />
      <main className="flex min-w-0 flex-1 flex-col">
        <header className="flex flex-wrap items-center gap-x-4 gap-y-2 border-b border-korvane-border/50 px-6 py-4">
          <SearchBar />
          <FilterBar />
          <HeaderCount picked={selection.size} />
        </header>
        <LibraryGridArea selection={selection} onPlay={openGame} onToggleSelect={toggleSelect} keptGame={keptGame} />
      </main>
      {selectedGame && !selecting ? (
        <GameDetailPanel game={selectedGame} focusRequest={focusRequest} onClose={close} />
      ) : null}
      {selecting ? (
        <SelectionBar
          count={selection.size}
          allSelected={selection.size === filteredCount}
          deleting={deleting}
          onSelectAll={selectAll}
          onDelete={deleteSelected}
          onCancel={cancel}
        />
      ) : null}
    </div>
  );
}
