import { LoaderCircle, Play, Square } from 'lucide-react';
import { usePlayStatus } from './usePlayStatus.js';
import { useFreshPress } from '../../hooks/useFreshPress.js';

const baseClass =
  'flex w-full items-center justify-center gap-2 rounded-xl py-3 font-bold transition-colors focus-ring focus-visible:ring-offset-2 focus-visible:ring-offset-korvane-bg';

const tones = {
  stop: 'bg-red-600 text-white hover:bg-red-500',
  launching: 'cursor-wait bg-korvane-accent-fill/70 text-korvane-on-accent',
  otherRunning: 'cursor-not-allowed bg-korvane-surface text-korvane-muted',
  play: 'bg-korvane-accent-fill text-korvane-on-accent hover:bg-korvane-accent-hover',
};

// The panel's primary action; without `onClick` it does nothing and says so, yet keeps the focus, which stays on
// it while it turns from play to launching, stop and play again. `tone` names what it does.
function ActionButton({ label, tone, onClick, children }) {
  const press = useFreshPress(tone, onClick);
  return (
    <button
      type="button"
      data-primary-action
      aria-label={label}
      aria-disabled={onClick === undefined ? true : undefined}
      {...press}
      className={`${baseClass} ${tones[tone]}`}
    >
      {children}
    </button>
  );
}

/**
 * Starts and stops a game and follows the running one by polling the launch status.
 * `launched` ({game_id}) reports a launch made elsewhere (a resume), which the button then follows.
 * `onStopped(failure)` runs when a play ends: `failure` says what it left undone, or is null.
 */
export function PlayButton({ gameId, gameTitle, onError, onLaunched, onStopped, launched }) {
  const { status, runningGameId, launch, stop } = usePlayStatus({ gameId, onError, onLaunched, onStopped, launched });

  if (status === 'running' && runningGameId === gameId) {
    return (
      <ActionButton label="Arrêter le jeu" tone="stop" onClick={stop}>
        <Square size={18} fill="currentColor" />
        ARRÊTER
      </ActionButton>
    );
  }
  if (status === 'loading') {
    return (
      <ActionButton label="Lancement en cours..." tone="launching">
        <LoaderCircle size={18} className="animate-spin" />
        LANCEMENT...
      </ActionButton>
    );
  }
  if (status === 'running' && runningGameId !== null && runningGameId !== undefined) {
    return (
      <ActionButton label="Un autre jeu est en cours" tone="otherRunning">
        <Play size={18} className="opacity-50" />
        JEU EN COURS...
      </ActionButton>
    );
  }
  return (
    <ActionButton label={`Jouer à ${gameTitle}`} tone="play" onClick={launch}>
      <Play size={18} fill="currentColor" />
      JOUER
    </ActionButton>
  );
}
