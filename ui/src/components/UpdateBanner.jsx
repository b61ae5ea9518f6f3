import { useEffect, useState } from 'react';
import { Download, ExternalLink, X } from 'lucide-react';
import * as commands from '../lib/commands.js';

export const UPDATE_CHECK_DELAY_MS = 5000;

/** Asks once, 5 s after the first draw, whether a newer version is published. */
export function UpdateBanner() {
  const [update, setUpdate] = useState(null);
  const [closed, setClosed] = useState(false);

  useEffect(() => {
    let mounted = true;
    const timer = setTimeout(() => {
      commands.checkForUpdate().then(
        (info) => {
          if (mounted && info?.available === true) setUpdate(info);
        },
        (error) => console.error('Erreur vérification MAJ :', error),
      );
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      mounted = false;
      clearTimeout(timer);
    };
  }, []);

  if (!update || closed) return null;
  // A notice of the strip at the bottom (a banner across the top moved every screen down when it came); the text
  // that does not fit is cut, all of it kept in the tooltip.
  const headline = `Korvane ${update.version} est disponible.`;
  const title = update.notes ? `${headline} — ${update.notes}` : headline;
  return (
    <div
      role="status"
      className="flex min-w-0 max-w-[420px] items-center gap-3 overflow-hidden rounded-xl bg-korvane-accent-fill px-4 py-2.5 text-korvane-on-accent shadow-lg [--focus-ring-color:var(--on-accent)]"
    >
      <Download size={16} className="shrink-0" aria-hidden="true" />
      <p className="min-w-0 flex-1 truncate text-sm" title={title}>
        <span className="font-medium">{headline}</span>
        {update.notes ? <span className="font-normal"> — {update.notes}</span> : null}
      </p>
      {update.download_url ? (
        <a
          href={update.download_url}
          target="_blank"
          rel="noreferrer"
          className="flex shrink-0 items-center gap-1 rounded-lg bg-korvane-bg px-3 py-1 text-xs font-semibold text-korvane-accent-text focus-ring hover:opacity-90"
        >
          Installer
          <ExternalLink size={12} aria-hidden="true" />
        </a>
      ) : null}
      <button
        type="button"
        title="Fermer"
        aria-label="Fermer"
        onClick={() => setClosed(true)}
        className="shrink-0 rounded-md p-1 focus-ring hover:bg-white/10"
      >
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
