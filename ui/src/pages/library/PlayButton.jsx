import { useEffect, useRef, useState } from 'react';
import { LoaderCircle, Play, Square } from 'lucide-react';
import * as commands from '../../lib/commands.js';
import { useLatest } from '../../hooks/useLatest.js';
import { parseLaunchError } from './DetailPanelLaunchError.jsx';

export const STATUS_POLL_MS = 2000;
export const ERROR_RESET_MS = 2000;

const runningGameIdOf = (answer) =>
  typeof answer === 'object' && answer !== null && typeof answer.running === 'object' && answer.running !== null
    ? answer.running.game_id
    : undefined;

// Why a play that ended left something undone (its saves not copied), from a status answer; null otherwise.
const failureOf = (answer) =>
  typeof answer === 'object' && answer !== null && typeof answer.error === 'string' ? answer.error : null;

const baseClass =
  'flex w-full items-center justify-center gap-2 rounded-xl py-3 font-bold transition-colors focus-ring focus-visible:ring-offset-2 focus-visible:ring-offset-korvane-bg';

/**
 * Starts and stops a game and follows the running one by polling the launch status.
 * `launched` ({game_id}) reports a launch made elsewhere (a resume), which the button then follows.
 * `onStopped(failure)` runs when a play ends: `failure` says what it left undone, or is null.
 */
export function PlayButton({ gameId, gameTitle, onError, onLaunched, onStopped, launched }) {
  const [status, setStatus] = useState('idle');
  const [runningGameId, setRunningGameId] = useState(null);
  const callbacks = useLatest({ onError, onLaunched, onStopped });
  const mounted = useRef(true);
  const errorTimer = useRef(null);

  const cancelErrorReset = () => {
    clearTimeout(errorTimer.current);
    errorTimer.current = null;
  };

  const follow = (id) => {
    setStatus('running');
    setRunningGameId(id);
  };

  const becomeIdle = (failure = null) => {
    setStatus('idle');
    setRunningGameId(null);
    callbacks.current.onStopped?.(failure);
  };

  useEffect(() => {
    mounted.current = true;
    commands.getLaunchStatus().then(
      (answer) => {
        if (!mounted.current) return;
        const id = runningGameIdOf(answer);
        if (id !== undefined) follow(id);
        // A play that ended while no panel followed it.
        else if (failureOf(answer) !== null) callbacks.current.onStopped?.(failureOf(answer));
      },
      () => {},
    );
    return () => {
      mounted.current = false;
      cancelErrorReset();
    };
  }, [callbacks]);

  useEffect(() => {
    const id = runningGameIdOf({ running: launched });
    if (id === undefined) return;
    cancelErrorReset();
    follow(id);
  }, [launched]);

  useEffect(() => {
    if (status !== 'running') return undefined;
    let active = true;
    const timer = setInterval(() => {
      commands.getLaunchStatus().then(
        (answer) => {
          if (active && (answer === 'idle' || failureOf(answer) !== null)) becomeIdle(failureOf(answer));
        },
        (error) => console.error('Erreur polling statut :', error),
      );
    }, STATUS_POLL_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
    // becomeIdle reads only setters and the latest-callbacks ref; restarting the poll at each render would delay it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [status]);

  const launch = async () => {
    cancelErrorReset();
    setStatus('loading');
    try {
      const answer = await commands.launchGame(gameId);
      if (!mounted.current) return;
      const id = runningGameIdOf(answer);
      if (id === undefined) {
        setStatus('idle');
        return;
      }
      follow(id);
      callbacks.current.onLaunched?.();
    } catch (rejection) {
      if (!mounted.current) return;
      setStatus('error');
      callbacks.current.onError?.(parseLaunchError(rejection));
      errorTimer.current = setTimeout(() => {
        errorTimer.current = null;
        setStatus((current) => (current === 'error' ? 'idle' : current));
      }, ERROR_RESET_MS);
    }
  };

  const stop = async () => {
    try {
      await commands.stopGame();
      // The stop ends the play: the status tells what the play's end left undone.
      const after = await commands.getLaunchStatus().catch(() => null);
      if (mounted.current) becomeIdle(failureOf(after));
    } catch (error) {
      console.error('Erreur arrêt jeu :', error);
    }
  };

  if (status === 'running' && runningGameId === gameId) {
    return (
      <button
        type="button"
        data-primary-action
        aria-label="Arrêter le jeu"
        onClick={stop}
        className={`${baseClass} bg-red-600 text-white hover:bg-red-500`}
      >
        <Square size={18} fill="currentColor" />
        ARRÊTER
      </button>
    );
  }
  if (status === 'loading') {
    return (
      <button
        type="button"
        data-primary-action
        aria-label="Lancement en cours..."
        disabled
        className={`${baseClass} cursor-wait bg-korvane-accent-fill/70 text-korvane-on-accent`}
      >
        <LoaderCircle size={18} className="animate-spin" />
        LANCEMENT...
      </button>
    );
  }
  if (status === 'running' && runningGameId !== null && runningGameId !== undefined) {
    return (
      <button
        type="button"
        data-primary-action
        aria-label="Un autre jeu est en cours"
        disabled
        className={`${baseClass} cursor-not-allowed bg-korvane-surface text-korvane-muted`}
      >
        <Play size={18} className="opacity-50" />
        JEU EN COURS...
      </button>
    );
  }
  return (
    <button
      type="button"
      data-primary-action
      aria-label={`Jouer à ${gameTitle}`}
      onClick={launch}
      className={`${baseClass} bg-korvane-accent-fill text-korvane-on-accent hover:bg-korvane-accent-hover`}
    >
      <Play size={18} fill="currentColor" />
      JOUER
    </button>
  );
}
