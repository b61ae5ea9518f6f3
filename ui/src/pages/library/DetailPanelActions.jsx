import { useNavigate } from 'react-router-dom';
import { Globe } from 'lucide-react';
import { DeleteArea, ResumeButton } from './DetailPanelParts.jsx';
import { PlayButton } from './PlayButton.jsx';
import { useGameRemoval } from './useGameRemoval.js';
import { useResume } from './useResume.js';

function OnlinePlayButton({ gameId }) {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      aria-label="Jouer en ligne"
      onClick={() => navigate('/multiplayer', { state: { gameId } })}
      className="flex items-center justify-center gap-2 rounded-xl border border-korvane-border py-2.5 text-sm font-semibold hover:bg-korvane-surface focus-ring"
    >
      <Globe size={16} />
      Jouer en ligne
    </button>
  );
}

/**
 * The panel's foot: resume, play or stop, online play and deletion. A refused launch goes to `onLaunchError`,
 * a play's end to `onPlayEnded(failure)`, a deletion to `onRemoved`.
 */
export function GameActions({ game, title, latestSave, onLaunchError, onPlayEnded, onRemoved }) {
  const { resuming, resumedLaunch, resume } = useResume(game.id, latestSave, onLaunchError);
  const removal = useGameRemoval(game.id, onRemoved);
  return (
    <div className="flex flex-col gap-2 border-t border-korvane-border px-5 py-4">
      <ResumeButton save={latestSave} resuming={resuming} onResume={resume} />
      <PlayButton
        gameId={game.id}
        gameTitle={title}
        onError={onLaunchError}
        onStopped={onPlayEnded}
        launched={resumedLaunch}
      />
      {game.metadata?.has_multiplayer ? <OnlinePlayButton gameId={game.id} /> : null}
      <DeleteArea {...removal} />
    </div>
  );
}
