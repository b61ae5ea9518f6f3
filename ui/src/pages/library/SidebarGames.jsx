import { useMemo } from 'react';
import { Clock, Heart } from 'lucide-react';
import {
  consoleFilters,
  consoleIcons,
  countConsoles,
  displayTitle,
  libraryUnreadable,
  nothingRead,
  useLibraryStore,
} from '../../stores/libraryStore.js';
import { SectionHeading, entryClass, gamesLabel } from './SidebarParts.jsx';

const shortListLength = 5;

/**
 * The games per console as far as they are known: the light list's counts during a first load, none while
 * nothing was read (a first load, a library that cannot be read).
 */
function useKnownCounts(games, preview, noList) {
  const counts = useMemo(() => countConsoles(games), [games]);
  if (preview !== null) return preview.consoleCounts;
  return noList ? null : counts;
}

export const favoriteGames = (games) => games.filter((game) => Boolean(game.is_favorite)).slice(0, shortListLength);

export function recentGames(games) {
  return games
    .filter((game) => typeof game.last_played_at === 'string' && game.last_played_at !== '')
    .sort((a, b) => b.last_played_at.localeCompare(a.last_played_at))
    .slice(0, shortListLength);
}

export function ConsoleList() {
  const games = useLibraryStore((state) => state.games);
  const preview = useLibraryStore((state) => (state.gamesLoaded ? null : state.preview));
  const noList = useLibraryStore(nothingRead);
  const unreadable = useLibraryStore(libraryUnreadable);
  const selectedConsole = useLibraryStore((state) => state.selectedConsole);
  const filterByConsole = useLibraryStore((state) => state.filterByConsole);
  const counts = useKnownCounts(games, preview, noList);
  const shown = consoleFilters.filter((entry) => entry.id === 'all' || (counts?.[entry.id] ?? 0) > 0);
  return (
    <ul className="space-y-0.5">
      {shown.map((entry) => {
        const count = counts?.[entry.id] ?? 0;
        const active = entry.id === selectedConsole;
        return (
          <li key={entry.id}>
            <button
              type="button"
              aria-current={active ? 'page' : undefined}
              aria-label={counts ? gamesLabel(entry.label, count) : entry.label}
              disabled={unreadable}
              onClick={() => filterByConsole(entry.id)}
              className={`${entryClass(active)} disabled:pointer-events-none disabled:opacity-60`}
            >
              <span aria-hidden="true">{consoleIcons[entry.id]}</span>
              <span className="min-w-0 flex-1 truncate">{entry.label}</span>
              {counts ? <span className="text-xs text-korvane-muted">{count}</span> : null}
            </button>
          </li>
        );
      })}
    </ul>
  );
}

/** Opens a game's panel, leaving a console filter that would hide it. */
function openGame(game) {
  const { selectedConsole, filterByConsole, setSelectedGame } = useLibraryStore.getState();
  if (selectedConsole !== 'all' && selectedConsole !== game.console_id) filterByConsole('all');
  setSelectedGame(game);
}

function GameList({ games, marker }) {
  return (
    <ul className="space-y-0.5">
      {games.map((game) => {
        const title = displayTitle(game);
        return (
          <li key={game.id}>
            <button
              type="button"
              title={title}
              onClick={() => openGame(game)}
              className="flex w-full items-center gap-2 rounded-lg px-3 py-1 text-left text-sm text-korvane-muted hover:bg-korvane-card hover:text-korvane-text focus-ring"
            >
              {marker}
              <span className="min-w-0 flex-1 truncate">{title}</span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

export function FavoriteAndRecentLists() {
  const games = useLibraryStore((state) => state.games);
  const favorites = useMemo(() => favoriteGames(games), [games]);
  const recents = useMemo(() => recentGames(games), [games]);
  return (
    <>
      {favorites.length > 0 ? (
        <section aria-label="Favoris">
          <SectionHeading icon={Heart} iconClass="text-red-500">
            Favoris
          </SectionHeading>
          <GameList
            games={favorites}
            marker={
              <span aria-hidden="true" className="text-xs text-red-500">
                ♥
              </span>
            }
          />
        </section>
      ) : null}
      {recents.length > 0 ? (
        <section aria-label="Récents">
          <SectionHeading icon={Clock}>Récents</SectionHeading>
          <GameList
            games={recents}
            marker={<span aria-hidden="true" className="h-1.5 w-1.5 shrink-0 rounded-full bg-korvane-muted" />}
          />
        </section>
      ) : null}
    </>
  );
}
