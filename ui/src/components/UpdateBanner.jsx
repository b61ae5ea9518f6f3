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
  return <UpdateNotice update={update} onClose={() => setClosed(true)} />;
}

/**
 * A notice of the strip at the bottom (a banner across the top moved every screen down when it came). What does not
 * fit is cut, the notes first, then the headline; pointed at or holding focus (keyboard and pad reach its buttons),
 * the notice shows its whole text above the strip.
 */
function UpdateNotice({ update, onClose }) {
  const [pointed, setPointed] = useState(false);
  const [focused, setFocused] = useState(false);
  const headline = `Korvane ${update.version} est disponible.`;
  return (
    <div
      role="status"
      onMouseEnter={() => setPointed(true)}
      onMouseLeave={() => setPointed(false)}
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget)) setFocused(false);
      }}
      className="flex items-center gap-3 rounded-xl bg-korvane-accent-fill px-4 py-2.5 text-korvane-on-accent shadow-lg [--focus-ring-color:var(--on-accent)]"
    >
      <Download size={16} className="shrink-0" aria-hidden="true" />
      {/* One line, the notes cut before the headline; its words may break lines, so the notice narrows down to
          its buttons. */}
      <p className="line-clamp-1 min-w-0 flex-1 text-sm break-words">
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
        onClick={onClose}
        className="shrink-0 rounded-md p-1 focus-ring hover:bg-white/10"
      >
        <X size={16} aria-hidden="true" />
      </button>
      {pointed || focused ? (
        <div
          data-update-whole
          aria-hidden="true"
          className="fixed right-4 bottom-[calc(var(--korvane-notices-height)+8px)] z-[100] max-w-[min(480px,calc(100vw-32px))] rounded-xl bg-korvane-accent-fill px-4 py-3 text-sm whitespace-pre-wrap break-words text-korvane-on-accent shadow-lg"
        >
          <p className="font-medium">{headline}</p>
          {update.notes ? <p className="mt-1">{update.notes}</p> : null}
        </div>
      ) : null}
    </div>
  );
}
