import { Save, X } from 'lucide-react';
import { displayTitle } from '../stores/libraryStore.js';
import { useEscape } from '../hooks/useEscape.js';
import { SaveManager } from './SaveManager.jsx';

/**
 * The save states of one game in a dialog over the page.
 * `game`: the game (a library record: `id`, `name`, `metadata`); `onClose`: called by the close
 * button, a click beside the dialog or Escape.
 */
export function SaveManagerDialog({ game, onClose }) {
  useEscape(onClose);

  const title = displayTitle(game);
  return (
    <div
      className="fixed inset-0 z-50 flex animate-fade-in items-center justify-center bg-black/60 p-6 backdrop-blur-sm"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={`Sauvegardes — ${title}`}
        className="flex max-h-[80vh] w-full max-w-[560px] animate-scale-in flex-col rounded-2xl border border-korvane-border bg-korvane-bg shadow-2xl"
      >
        <header className="flex items-center gap-3 border-b border-korvane-border px-5 py-4">
          <Save size={18} className="text-korvane-accent-text" aria-hidden="true" />
          <div className="min-w-0 flex-1">
            <h2 className="text-base font-semibold text-korvane-text">Sauvegardes</h2>
            <p className="truncate text-xs text-korvane-muted">{title}</p>
          </div>
          <button
            type="button"
            title="Fermer"
            aria-label="Fermer"
            autoFocus
            onClick={onClose}
            className="rounded-lg p-1.5 text-korvane-muted focus-ring hover:bg-korvane-border/50 hover:text-korvane-text"
          >
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <div className="overflow-y-auto p-5">
          <SaveManager gameId={game.id} />
        </div>
      </div>
    </div>
  );
}
