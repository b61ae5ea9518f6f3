import { useState } from 'react';
import { ArrowLeft, CircleAlert, CircleCheck, LoaderCircle, RotateCcw, X } from 'lucide-react';
import { useEvent } from '../../lib/korvane.js';
import * as commands from '../../lib/commands.js';
import { fileNameOf } from '../../lib/romFiles.js';

export function scanPercentage(progress) {
  if (!progress) return 0;
  return Math.round((progress.processed / Math.max(progress.total_files, 1)) * 100);
}

const addedText = (count) => (count > 1 ? `${count} jeux ajoutés` : `${count} jeu ajouté`);

const secondaryButton =
  'flex items-center justify-center gap-2 self-center rounded-lg bg-korvane-card px-4 py-2 text-sm text-korvane-muted focus-ring hover:bg-korvane-border hover:text-korvane-text disabled:cursor-not-allowed disabled:opacity-60';

function StatusIcon({ done, failed }) {
  if (failed) return <CircleAlert size={24} className="text-korvane-danger-mark" aria-hidden="true" />;
  if (done) return <CircleCheck size={24} className="text-korvane-success-mark" aria-hidden="true" />;
  return <LoaderCircle size={24} className="animate-spin text-korvane-accent-text" aria-hidden="true" />;
}

const titleOf = (done, failed) => (failed ? 'Échec du scan' : done ? 'Scan terminé' : 'Scan en cours...');

/**
 * Live view of a running folder scan, with a cancel button. `error` (the rejection of the scan)
 * replaces the progress with the reason, a retry (`onRetry`) and the way back; `onCancel` is called
 * after a cancel request.
 */
export function ScanProgressView({ onComplete, onCancel, onRetry, error = null }) {
  const [progress, setProgress] = useState(null);
  const [done, setDone] = useState(false);
  const [cancelling, setCancelling] = useState(false);

  useEvent('scan_progress', ({ payload }) => setProgress(payload));
  useEvent('scan_complete', ({ payload }) => {
    setDone(true);
    onComplete(payload);
  });

  async function cancel() {
    setCancelling(true);
    try {
      await commands.cancelScan();
    } catch {
      // No scan running any more: going back is all that is left to do.
    }
    onCancel();
  }

  return (
    <div className="mx-auto flex w-full max-w-[448px] flex-col gap-6">
      <div className="flex items-center gap-3">
        <StatusIcon done={done} failed={error !== null} />
        <h2 className="text-lg font-semibold text-korvane-text">{titleOf(done, error !== null)}</h2>
      </div>

      {error !== null ? (
        <ScanFailure error={error} addedCount={progress?.newly_added ?? 0} onRetry={onRetry} onBack={onCancel} />
      ) : (
        <ScanProgress progress={progress} />
      )}
      {done || error !== null ? null : (
        <button
          type="button"
          aria-label="Annuler le scan"
          disabled={cancelling}
          onClick={cancel}
          className={secondaryButton}
        >
          <X size={16} aria-hidden="true" />
          {cancelling ? 'Annulation...' : 'Annuler'}
        </button>
      )}
    </div>
  );
}

function ScanProgress({ progress }) {
  const percentage = scanPercentage(progress);
  const fileName = progress ? fileNameOf(progress.current_file) : '';
  return (
    <>
      <div className="h-3 w-full overflow-hidden rounded-full bg-korvane-card">
        <div
          role="progressbar"
          aria-valuenow={percentage}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-label={`Progression du scan : ${percentage}%`}
          className="h-full rounded-full bg-gradient-to-r from-korvane-scan-bar-start to-korvane-scan-bar-end transition-[width] duration-300 ease-out"
          style={{ width: `${percentage}%` }}
        />
      </div>

      <div className="flex items-center justify-between text-sm">
        <span className="text-korvane-muted">
          {progress ? `${progress.processed} / ${progress.total_files} fichiers` : 'Analyse du dossier...'}
        </span>
        <span className="font-medium text-korvane-text">{percentage}%</span>
      </div>

      {progress?.current_game_name ? (
        <p className="truncate text-sm text-korvane-accent-text">{progress.current_game_name}</p>
      ) : null}
      {fileName ? (
        <p className="truncate text-xs text-korvane-muted" title={progress.current_file}>
          {fileName}
        </p>
      ) : null}
      <AddedCount count={progress?.newly_added ?? 0} />
    </>
  );
}

function AddedCount({ count }) {
  return count > 0 ? <p className="text-sm text-korvane-success">✓ {addedText(count)}</p> : null;
}

// What a refused scan leaves: why, what it added before it stopped, a retry and the way back.
function ScanFailure({ error, addedCount, onRetry, onBack }) {
  return (
    <>
      <p
        role="alert"
        className="break-words rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-sm text-korvane-danger"
      >
        {error}
      </p>
      <AddedCount count={addedCount} />
      <div className="flex justify-center gap-3">
        <button type="button" onClick={() => onRetry()} className={secondaryButton}>
          <RotateCcw size={16} aria-hidden="true" />
          Réessayer
        </button>
        <button type="button" aria-label="Changer de dossier" onClick={onBack} className={secondaryButton}>
          <ArrowLeft size={16} aria-hidden="true" />
          Changer de dossier
        </button>
      </div>
    </>
  );
}
