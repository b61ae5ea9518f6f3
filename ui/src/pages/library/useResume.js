import { useState } from 'react';
import * as commands from '../../lib/commands.js';
import { parseLaunchError } from './DetailPanelLaunchError.jsx';

/**
 * "Reprendre": loads the game's latest save state, then launches it. `resumedLaunch` is the launch it made, for
 * the play button to follow; a refusal goes to `onRefused` as a launch error.
 */
export function useResume(gameId, latestSave, onRefused) {
  const [resuming, setResuming] = useState(false);
  const [resumedLaunch, setResumedLaunch] = useState(null);

  const resume = async () => {
    if (!latestSave || resuming) return;
    setResuming(true);
    try {
      await commands.loadSaveState(gameId, latestSave.slot);
      const answer = await commands.launchGame(gameId);
      if (answer?.running) setResumedLaunch({ ...answer.running });
    } catch (error) {
      console.error('Erreur reprise :', error);
      onRefused(parseLaunchError(error));
    } finally {
      setResuming(false);
    }
  };

  return { resuming, resumedLaunch, resume };
}
