import { useRef } from 'react';
import { useEscape } from '../hooks/useEscape.js';
import { Gamepad2, Keyboard, X } from 'lucide-react';

export const keyboardShortcuts = [
  { keys: ['Ctrl', 'F'], label: 'Rechercher un jeu' },
  { keys: ['Ctrl', '/'], label: 'Ouvrir ce panneau' },
  { keys: ['Échap'], label: 'Fermer un panneau / annuler' },
  { keys: ['Entrée'], label: 'Lancer le jeu sélectionné' },
  { keys: ['Espace'], label: 'Lancer le jeu sélectionné' },
  { keys: ['↑', '↓'], label: 'Naviguer dans le menu overlay' },
];

export const gamepadShortcuts = [
  { btn: 'A / ✕', label: 'Confirmer / Lancer' },
  { btn: 'B / ○', label: 'Retour / Fermer' },
  { btn: 'Y / △', label: 'Ajouter / Retirer des favoris' },
  { btn: 'LB', label: 'Console précédente' },
  { btn: 'RB', label: 'Console suivante' },
  { btn: 'D-Pad', label: 'Navigation spatiale' },
];

export function KeyCap({ children }) {
  return (
    <kbd className="inline-flex h-6 min-w-6 items-center justify-center rounded-md border border-korvane-border bg-korvane-surface px-1.5 font-mono text-[11px] text-korvane-text">
      {children}
    </kbd>
  );
}

function Section({ Icon, title, children }) {
  return (
    <section className="flex flex-col gap-2">
      <h3 className="flex items-center gap-2 text-xs font-semibold tracking-wide text-korvane-muted uppercase">
        <Icon size={14} aria-hidden="true" />
        {title}
      </h3>
      <ul className="flex flex-col gap-1.5">{children}</ul>
    </section>
  );
}

function Row({ label, children }) {
  return (
    <li className="flex items-center justify-between gap-4 text-sm text-korvane-text">
      <span>{label}</span>
      <span className="flex items-center gap-1">{children}</span>
    </li>
  );
}

/** The list of keyboard and gamepad shortcuts, over everything but toasts. */
export function ShortcutsPanel({ open, onClose }) {
  return open ? <ShortcutsDialog onClose={onClose} /> : null;
}

function ShortcutsDialog({ onClose }) {
  const layerRef = useRef(null);
  useEscape(onClose, layerRef);
  return (
    <div
      ref={layerRef}
      data-escape-layer
      data-testid="shortcuts-backdrop"
      onClick={onClose}
      className="fixed inset-0 z-[90] flex animate-fade-in items-center justify-center bg-black/60 backdrop-blur-sm"
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="shortcuts-title"
        onClick={(event) => event.stopPropagation()}
        className="flex w-full max-w-[448px] animate-scale-in flex-col gap-5 rounded-2xl border border-korvane-border bg-korvane-card p-6"
      >
        <header className="flex items-center justify-between">
          <h2 id="shortcuts-title" className="text-lg font-semibold text-korvane-text">
            Raccourcis
          </h2>
          <button
            type="button"
            aria-label="Fermer"
            onClick={onClose}
            className="rounded-lg p-1 text-korvane-muted focus-ring hover:text-korvane-text"
          >
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <Section Icon={Keyboard} title="Clavier">
          {keyboardShortcuts.map(({ keys, label }) => (
            <Row key={label + keys.join()} label={label}>
              {keys.map((key, index) => (
                <span key={key} className="flex items-center gap-1">
                  {index > 0 ? <span className="text-xs text-korvane-muted">+</span> : null}
                  <KeyCap>{key}</KeyCap>
                </span>
              ))}
            </Row>
          ))}
        </Section>
        <Section Icon={Gamepad2} title="Manette">
          {gamepadShortcuts.map(({ btn, label }) => (
            <Row key={btn} label={label}>
              <KeyCap>{btn}</KeyCap>
            </Row>
          ))}
        </Section>
      </div>
    </div>
  );
}
