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
  return (
    <div role="status" className="relative z-40 shrink-0 bg-korvane-accent-fill [--focus-ring-color:var(--on-accent)]">
      <div className="mx-auto flex max-w-[1024px] items-center justify-between gap-4 px-4 py-2.5 text-korvane-on-accent">
        <div className="flex min-w-0 items-center gap-2">
          <Download size={16} className="shrink-0" aria-hidden="true" />
          <p className="flex min-w-0 items-baseline gap-1 text-sm">
            <span className="font-medium">Korvane {update.version} est disponible.</span>
            {update.notes ? <span className="truncate font-normal">— {update.notes}</span> : null}
          </p>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          {update.download_url ? (
            <a
              href={update.download_url}
              target="_blank"
              rel="noreferrer"
              className="flex items-center gap-1 rounded-lg bg-korvane-bg px-3 py-1 text-xs font-semibold text-korvane-accent-text focus-ring hover:opacity-90"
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
            className="rounded-md p-1 focus-ring hover:bg-white/10"
          >
            <X size={16} aria-hidden="true" />
          </button>
        </div>
      </div>
    </div>
  );
}
