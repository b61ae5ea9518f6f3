import { LoaderCircle, Upload } from 'lucide-react';
import { dropHintExtensions } from '../lib/consoles.js';

const views = {
  drag: {
    Icon: Upload,
    iconClass: '',
    title: 'Déposer les ROMs ici',
    line: `${dropHintExtensions.map((extension) => extension.toUpperCase()).join(' · ')}…`,
  },
  import: {
    Icon: LoaderCircle,
    iconClass: 'animate-spin',
    title: 'Import en cours…',
    line: 'Analyse et ajout des ROMs à la bibliothèque',
  },
};

/** Full-window layer shown while files are dragged over the window or a drop import runs. */
export function DropOverlay({ importing }) {
  const { Icon, iconClass, title, line } = importing ? views.import : views.drag;
  return (
    <div
      data-testid="drop-overlay"
      className="pointer-events-none fixed inset-0 z-[100] flex animate-fade-in items-center justify-center bg-korvane-bg/85 backdrop-blur-[4px]"
    >
      <div className="flex flex-col items-center gap-4 rounded-2xl border-2 border-dashed border-korvane-accent bg-korvane-accent/5 p-10">
        <Icon size={48} className={`text-korvane-accent-text ${iconClass}`} aria-hidden="true" />
        <p className="text-lg font-semibold text-korvane-text">{title}</p>
        <p className="text-sm text-korvane-muted">{line}</p>
      </div>
    </div>
  );
}
