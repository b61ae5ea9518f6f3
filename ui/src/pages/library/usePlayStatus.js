import { useCallback, useEffect, useRef, useState } from 'react';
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

/** While a game runs, asks for the launch status every STATUS_POLL_MS and calls `ended(failure)` once it ended. */
function usePollWhileRunning(status, ended) {
  useEffect(() => {
    if (status !== 'running') return undefined;
    let active = true;
    const timer = setInterval(() => {
      commands.getLaunchStatus().then(
        (answer) => {
          if (active && (answer === 'idle' || failureOf(answer) !== null)) ended(failureOf(answer));
        },
        (error) => console.error('Erreur polling statut :', error),
      );
    }, STATUS_POLL_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
    // `ended` reads only setters and the latest-callbacks ref; restarting the poll at each render would delay it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [status]);
}

/** After a refused launch the status is 'error' for ERROR_RESET_MS, then 'idle' unless it changed meanwhile. */
function useErrorReset(setStatus) {
  const timer = useRef(null);
  const cancel = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const start = useCallback(() => {
    timer.current = setTimeout(() => {
      timer.current = null;
      setStatus((current) => (current === 'error' ? 'idle' : current));
    }, ERROR_RESET_MS);
  }, [setStatus]);
  return [start, cancel];
}

/**
 * The launch status as a play button follows it: 'idle', 'loading', 'running' (with the running game's id) or
 * 'error' for ERROR_RESET_MS after a refused launch. `launch` starts `gameId`, `stop` stops the running game;
 * `launched` ({game_id}) reports a launch made elsewhere (a resume), which is then followed.
 * `onStopped(failure)` runs when a play ends: `failure` says what it left undone, or is null.
 */
export function usePlayStatus({ gameId, onError, onLaunched, onStopped, launched }) {
  const [status, setStatus] = useState('idle');
  const [runningGameId, setRunningGameId] = useState(null);
  const callbacks = useLatest({ onError, onLaunched, onStopped });
  const mounted = useRef(true);
  const [startErrorReset, cancelErrorReset] = useErrorReset(setStatus);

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
  }, [callbacks, cancelErrorReset]);

  useEffect(() => {
    const id = runningGameIdOf({ running: launched });
    if (id === undefined) return;
    cancelErrorReset();
    follow(id);
  }, [launched, cancelErrorReset]);

  usePollWhileRunning(status, becomeIdle);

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
      startErrorReset();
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

  return { status, runningGameId, launch, stop };
}
