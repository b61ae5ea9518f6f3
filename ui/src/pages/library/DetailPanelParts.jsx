import { forwardRef, useId, useLayoutEffect, useRef } from 'react';
import { useEscape } from '../../hooks/useEscape.js';
import { useFreshPress } from '../../hooks/useFreshPress.js';
import { Calendar, ChevronDown, ChevronUp, Clock, FolderPlus, RotateCcw, Trash2, Users } from 'lucide-react';
import {
  formatPlayTime,
  formatRelativeDate,
  isLongDescription,
  litStars,
  ratingOutOfFive,
  savedAt,
  shownDescription,
} from './DetailPanelFormat.js';

const chip = 'flex items-center gap-1 rounded-full px-2.5 py-1 text-xs';

export function Chips({ metadata }) {
  if (!metadata) return null;
  const { year, genre, has_multiplayer: multiplayer, max_players: maxPlayers } = metadata;
  if (year == null && !genre && !multiplayer) return null;
  return (
    <div className="flex flex-wrap gap-2">
      {year != null ? (
        <span className={`${chip} bg-korvane-surface text-korvane-muted`}>
          <Calendar size={12} />
          {year}
        </span>
      ) : null}
      {genre ? <span className={`${chip} bg-korvane-surface text-korvane-muted`}>{genre}</span> : null}
      {multiplayer ? (
        <span className={`${chip} bg-indigo-500/15 text-indigo-300`}>
          <Users size={12} />
          {maxPlayers == null ? 'Multijoueur' : `${maxPlayers} joueurs`}
        </span>
      ) : null}
    </div>
  );
}

export function Rating({ rating }) {
  const outOfFive = ratingOutOfFive(rating);
  if (outOfFive === null) return null;
  const lit = litStars(outOfFive);
  return (
    <div className="flex items-center gap-1" data-testid="rating">
      {[1, 2, 3, 4, 5].map((star) => (
        <span key={star} data-lit={star <= lit} className={star <= lit ? 'text-amber-400' : 'text-korvane-border'}>
          ★
        </span>
      ))}
      <span className="ml-1 text-sm text-korvane-muted">{`${outOfFive.toFixed(1)}/5`}</span>
    </div>
  );
}

export function Description({ text, expanded, onToggle }) {
  if (!text) return null;
  return (
    <div>
      <p className="whitespace-pre-line text-sm leading-relaxed text-korvane-muted">
        {shownDescription(text, expanded)}
      </p>
      {isLongDescription(text) ? (
        <button
          type="button"
          onClick={onToggle}
          className="mt-1 flex items-center text-xs text-korvane-accent-text hover:text-korvane-accent-hover focus-ring"
        >
          {expanded ? 'Réduire ' : 'Lire la suite '}
          {expanded ? <ChevronUp size={12} /> : <ChevronDown size={12} />}
        </button>
      ) : null}
    </div>
  );
}

function Tile({ icon: Icon, label, value }) {
  return (
    <div className="flex-1 rounded-xl bg-korvane-surface p-3">
      <p className="mb-1 flex items-center gap-1 text-xs text-korvane-muted">
        <Icon size={12} />
        {label}
      </p>
      <p className="text-sm font-semibold">{value}</p>
    </div>
  );
}

// Until the game's record arrives (`recordPending`), its play figures are unknown, not none.
export function PlayTiles({ game }) {
  const pending = Boolean(game.recordPending);
  const playTime = game.total_play_time > 0 ? formatPlayTime(game.total_play_time) : '—';
  const lastPlayed = game.last_played_at ? formatRelativeDate(game.last_played_at) : 'Jamais';
  return (
    <div className="flex gap-3">
      <Tile icon={Clock} label="Temps joué" value={pending ? '…' : playTime} />
      <Tile icon={Calendar} label="Dernière partie" value={pending ? '…' : lastPlayed} />
    </div>
  );
}

export function CollectionsMenu({ collections, memberIds, open, onToggleOpen, onToggleMembership }) {
  const toggleRef = useRef(null);
  if (collections.length === 0) return null;
  const count = memberIds.length;
  return (
    <div className="relative">
      <button
        ref={toggleRef}
        type="button"
        aria-expanded={open}
        onClick={onToggleOpen}
        className="flex w-full items-center gap-2 rounded-xl border border-korvane-border px-3 py-2 text-sm hover:bg-korvane-surface focus-ring"
      >
        <FolderPlus size={16} />
        {count > 0 ? `${count} collection${count > 1 ? 's' : ''}` : 'Ajouter à une collection'}
      </button>
      {open ? (
        <CollectionsList
          collections={collections}
          memberIds={memberIds}
          onToggleMembership={onToggleMembership}
          onClose={() => {
            onToggleOpen();
            toggleRef.current?.focus();
          }}
        />
      ) : null}
    </div>
  );
}

// Escape closes the list alone; names too long for its width wrap so they read whole.
function CollectionsList({ collections, memberIds, onToggleMembership, onClose }) {
  const layerRef = useRef(null);
  useEscape(onClose, layerRef);
  return (
    <div
      ref={layerRef}
      role="menu"
      data-escape-layer
      className="absolute bottom-full left-0 z-10 mb-2 w-48 rounded-xl border border-korvane-border bg-korvane-surface p-1 shadow-xl animate-scale-in"
    >
      {collections.map((collection) => {
        const member = memberIds.includes(collection.id);
        return (
          <button
            key={collection.id}
            type="button"
            role="menuitemcheckbox"
            aria-checked={member}
            onClick={() => onToggleMembership(collection.id, member)}
            className="flex w-full items-start gap-2 rounded-lg px-2 py-1.5 text-left text-sm hover:bg-korvane-card focus-ring"
          >
            <span>{collection.icon}</span>
            <span className="min-w-0 flex-1 [overflow-wrap:anywhere]">{collection.name}</span>
            {member ? <span className="text-korvane-accent-text">✓</span> : null}
          </button>
        );
      })}
    </div>
  );
}

export function ResumeButton({ save, resuming, onResume }) {
  if (!save) return null;
  return (
    <button
      type="button"
      aria-disabled={resuming || undefined}
      onClick={resuming ? undefined : onResume}
      className="flex w-full items-center justify-center gap-2 rounded-xl border border-green-500/30 bg-green-500/10 py-2.5 text-sm font-semibold text-green-300 hover:bg-green-500/20 aria-disabled:opacity-60 focus-ring"
    >
      <RotateCcw size={16} className={resuming ? 'animate-spin' : ''} />
      {`${resuming ? 'Reprise…' : 'Reprendre'} (${formatRelativeDate(savedAt(save))})`}
    </button>
  );
}

const focusLost = () => document.activeElement === null || document.activeElement === document.body;

// A button drawn where the one just pressed was: the rest of that press (a double click's second click, a held
// key) does not press it.
const FreshButton = forwardRef(function FreshButton({ onPress, ...props }, ref) {
  return <button ref={ref} type="button" {...props} {...useFreshPress('press', onPress)} />;
});

export function DeleteArea({ confirming, deleting, onAsk, onDelete, onCancel }) {
  const askRef = useRef(null);
  const wasConfirming = useRef(confirming);
  // Where the focus ring showed (keyboard and pad), it shows in the question and back on its opener.
  const ringShown = useRef(false);
  // A confirmation closed without a deletion gives the focus back to the control that opened it.
  useLayoutEffect(() => {
    if (wasConfirming.current && !confirming && focusLost()) askRef.current?.focus({ focusVisible: ringShown.current });
    wasConfirming.current = confirming;
  }, [confirming]);
  if (!confirming) {
    return (
      <button
        ref={askRef}
        type="button"
        onClick={(event) => {
          ringShown.current = event.currentTarget.matches(':focus-visible');
          onAsk();
        }}
        className="flex items-center justify-center gap-1.5 self-center text-xs text-korvane-muted hover:text-red-400 focus-ring"
      >
        <Trash2 size={12} />
        Supprimer
      </button>
    );
  }
  return (
    <DeleteConfirmation deleting={deleting} ringShown={ringShown.current} onDelete={onDelete} onCancel={onCancel} />
  );
}

/** The question asked before deleting: focus goes into it, on "Annuler", and Escape closes it alone. */
function DeleteConfirmation({ deleting, ringShown, onDelete, onCancel }) {
  const layerRef = useRef(null);
  const cancelRef = useRef(null);
  const questionId = useId();
  useEscape(onCancel, layerRef);
  useLayoutEffect(() => {
    cancelRef.current?.focus({ preventScroll: true, focusVisible: ringShown });
    // Only as it opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // Said unavailable while deleting yet still focused, so that a refused deletion leaves the focus here.
  const choose = (deleteFile) => () => {
    if (!deleting) onDelete(deleteFile);
  };
  const choice = 'flex-1 rounded-lg px-2 py-1.5 text-xs font-semibold aria-disabled:opacity-60 focus-ring';
  return (
    <div
      ref={layerRef}
      role="alertdialog"
      aria-labelledby={questionId}
      data-escape-layer
      className="rounded-xl border border-red-500/30 bg-red-500/10 p-3 text-sm"
    >
      <p id={questionId} className="mb-2 text-center text-red-300">
        Supprimer ce jeu ?
      </p>
      <div className="mb-2 flex gap-2">
        <FreshButton
          aria-disabled={deleting || undefined}
          onPress={choose(false)}
          className={`${choice} bg-korvane-surface hover:bg-korvane-card`}
        >
          De la liste
        </FreshButton>
        <FreshButton
          aria-disabled={deleting || undefined}
          onPress={choose(true)}
          className={`${choice} bg-red-600 text-white hover:bg-red-500`}
        >
          + Fichier ROM
        </FreshButton>
      </div>
      <FreshButton
        ref={cancelRef}
        onPress={onCancel}
        className="w-full text-xs text-korvane-muted hover:text-korvane-text focus-ring"
      >
        Annuler
      </FreshButton>
    </div>
  );
}
