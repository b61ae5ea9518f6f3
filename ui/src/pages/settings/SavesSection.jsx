import { SaveManager } from '../../components/SaveManager.jsx';
import { SectionHeader } from './SettingsControls.jsx';
import { formatSavesSize } from './settingsText.js';

// The space used once it has been measured; when it could not be, why, and a retry.
function SpaceUsed({ savesSize, read, onRetry }) {
  if (read.status === 'failed') {
    return (
      <p role="alert" className="mb-6 text-sm text-korvane-muted">
        Espace utilisé : <span className="font-medium text-korvane-danger">inconnu</span> ({read.error}){' '}
        <button
          type="button"
          onClick={() => onRetry()}
          className="rounded-sm text-korvane-accent-text hover:underline focus-ring"
        >
          Réessayer
        </button>
      </p>
    );
  }
  return (
    <p className="mb-6 text-sm text-korvane-muted">
      Espace utilisé :{' '}
      <span className="font-medium text-korvane-text">
        {read.status === 'ready' ? formatSavesSize(savesSize) : '…'}
      </span>
    </p>
  );
}

export function SavesSection({ savesSize, read, onRetry }) {
  return (
    <section>
      <SectionHeader title="Sauvegardes" subtitle="Gérez vos save states et fichiers SRAM." compact />
      <SpaceUsed savesSize={savesSize} read={read} onRetry={onRetry} />
      <SaveManager />
    </section>
  );
}
