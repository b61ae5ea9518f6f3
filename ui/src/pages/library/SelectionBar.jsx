import { SquareCheckBig, Trash2, X } from 'lucide-react';

const divider = <span aria-hidden="true" className="h-5 w-px bg-korvane-border" />;

export function SelectionBar({ count, allSelected, deleting, onSelectAll, onDelete, onCancel }) {
  return (
    <div className="fixed bottom-[calc(1.5rem+var(--korvane-notices-height,0px))] left-1/2 z-40 flex -translate-x-1/2 items-center gap-3 rounded-2xl border border-korvane-border bg-korvane-surface px-4 py-2.5 shadow-2xl animate-fade-in">
      <button
        type="button"
        onClick={onSelectAll}
        className="flex items-center gap-1.5 rounded-lg px-2 py-1 text-sm hover:bg-korvane-card focus-ring"
      >
        <SquareCheckBig size={16} />
        {allSelected ? 'Tout désélect.' : 'Tout sélect.'}
      </button>
      {divider}
      <span className="text-sm font-medium">{`${count} jeu${count > 1 ? 'x' : ''}`}</span>
      {divider}
      <button
        type="button"
        disabled={deleting}
        onClick={onDelete}
        className="flex items-center gap-1.5 rounded-lg px-2 py-1 text-sm text-korvane-danger hover:bg-red-500/10 disabled:opacity-60 focus-ring"
      >
        <Trash2 size={16} />
        {deleting ? 'Suppression...' : 'Supprimer'}
      </button>
      {divider}
      <button
        type="button"
        aria-label="Annuler la sélection"
        onClick={onCancel}
        className="rounded-lg p-1 text-korvane-muted hover:text-korvane-text focus-ring"
      >
        <X size={16} />
      </button>
    </div>
  );
}
