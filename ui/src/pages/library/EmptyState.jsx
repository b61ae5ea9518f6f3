import { FolderSearch, SearchX } from 'lucide-react';
import { useNavigate } from 'react-router-dom';

const tile = 'mb-4 flex h-16 w-16 items-center justify-center rounded-2xl bg-korvane-surface text-korvane-muted';

export function EmptyState({ type, query = '' }) {
  const navigate = useNavigate();
  if (type === 'no-results') {
    return (
      <div className="flex flex-col items-center py-24 text-center">
        <div className={tile}>
          <SearchX size={28} />
        </div>
        <h2 className="mb-2 text-lg font-semibold">No results</h2>
        <p className="text-sm text-korvane-muted">
          No games match <span className="text-korvane-text">{`“${query}”`}</span>.
          <br />
          Try a different search or adjust your filters.
        </p>
      </div>
    );
  }
  return (
    <div className="flex flex-col items-center py-24 text-center">
      <div className={tile}>
        <FolderSearch size={28} />
      </div>
      <h2 className="mb-2 text-lg font-semibold">Your collection starts here.</h2>
      <p className="mb-6 text-sm text-korvane-muted">
        Import a ROMs folder to populate your library.
        <br />
        Korvane supports SNES, GBA, PS1, N64, and more.
      </p>
      <button
        type="button"
        aria-label="Import your games"
        onClick={() => navigate('/onboarding')}
        className="flex items-center gap-2 rounded-xl bg-korvane-accent-fill px-5 py-2.5 text-sm font-semibold text-korvane-on-accent hover:bg-korvane-accent-hover focus-ring focus-visible:ring-offset-2 focus-visible:ring-offset-korvane-bg"
      >
        <FolderSearch size={16} />
        Import your games
      </button>
    </div>
  );
}
