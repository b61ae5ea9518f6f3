import { CircleAlert, RotateCcw } from 'lucide-react';

/** What could not be read, the back end's reason and a way to try again, in place of the content. */
export function LoadFailure({ title, message, onRetry, compact = false }) {
  return (
    <div
      role="alert"
      className={`flex flex-col items-center gap-2 text-center ${compact ? 'py-3' : 'rounded-xl border border-korvane-danger-tint/30 bg-korvane-danger-tint/5 px-6 py-8'}`}
    >
      <CircleAlert size={compact ? 20 : 28} className="text-korvane-danger-mark" aria-hidden="true" />
      <p className="text-sm font-semibold text-korvane-text">{title}</p>
      <p className="max-w-md text-xs break-words text-korvane-muted">{message}</p>
      <button
        type="button"
        onClick={() => onRetry()}
        className="mt-1 flex items-center gap-2 rounded-lg bg-korvane-accent-fill px-4 py-2 text-xs font-semibold text-korvane-on-accent hover:bg-korvane-accent-hover focus-ring"
      >
        <RotateCcw size={14} aria-hidden="true" />
        Réessayer
      </button>
    </div>
  );
}

/** The ring shown while something is read. */
export function LoadingRing({ className = 'py-12' }) {
  return (
    <div className={`flex justify-center ${className}`} role="status" aria-label="Chargement" aria-busy="true">
      <div className="h-6 w-6 animate-spin rounded-full border-2 border-korvane-accent border-t-transparent" />
    </div>
  );
}

/** `children` once the read (`lib/readState.js`) is done; the ring while it runs; the failure and a retry after. */
export function WhenRead({ read, title, onRetry, children }) {
  if (read.status === 'loading') return <LoadingRing />;
  if (read.status === 'failed') return <LoadFailure title={title} message={read.error} onRetry={onRetry} />;
  return children;
}
