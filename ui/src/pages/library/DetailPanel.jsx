import { useCallback, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { displayTitle, useLibraryStore } from '../../stores/libraryStore.js';
import { useEscape } from '../../hooks/useEscape.js';
import { useToast } from '../../components/ToastProvider.jsx';
import { LaunchErrorModal } from './DetailPanelLaunchError.jsx';
import { GameAbout } from './DetailPanelAbout.jsx';
import { GameActions } from './DetailPanelActions.jsx';
import { useGameExtras } from './useGameExtras.js';
import { usePanelFocus } from './usePanelFocus.js';
import { useLatest } from '../../hooks/useLatest.js';

export function GameDetailPanel({ game, focusRequest = 0, onClose }) {
  const { addToast } = useToast();
  const toggleFavorite = useLibraryStore((state) => state.toggleFavorite);
  const loadGames = useLibraryStore((state) => state.loadGames);
  const title = displayTitle(game);
  const [savesRead, setSavesRead] = useState(0);
  const extras = useGameExtras(game.id, game.metadata?.artwork_path ?? null, savesRead);
  const [launchError, setLaunchError] = useState(null);
  const panelRef = useRef(null);
  usePanelFocus(panelRef, game.id, focusRequest);
  const onCloseRef = useLatest(onClose);
  useEscape(
    useCallback(() => onCloseRef.current(), [onCloseRef]),
    panelRef,
  );

  // A play's end may have indexed new slots: the lists and "Reprendre" are read again.
  const playEnded = (failure) => {
    loadGames();
    setSavesRead((count) => count + 1);
    if (failure) addToast('error', failure);
  };

  const flipFavorite = async () => {
    const failure = await toggleFavorite(game.id);
    if (failure !== null) addToast('error', `Favori non enregistré : ${failure}`);
  };

  // A game removed behind the panel leaves the library's list once its launch error is read.
  const closeLaunchError = () => {
    if (launchError?.type === 'GameNotFound') loadGames();
    setLaunchError(null);
  };

  return (
    <aside
      ref={panelRef}
      data-escape-layer
      data-game-id={game.id}
      aria-label={`Détails de ${title}`}
      aria-busy={!extras.settled || Boolean(game.recordPending)}
      className="flex h-full w-[360px] shrink-0 flex-col surface-fixed border-l border-korvane-border animate-slide-in"
    >
      <div className="flex items-center justify-between px-5 py-4">
        <span className="text-xs font-semibold uppercase tracking-wider text-korvane-muted">Détails</span>
        <button
          type="button"
          aria-label="Fermer le panneau"
          onClick={onClose}
          className="rounded-lg p-1 text-korvane-muted hover:text-korvane-text focus-ring"
        >
          <X size={18} />
        </button>
      </div>
      <GameAbout game={game} title={title} extras={extras} onToggleFavorite={flipFavorite} />
      <GameActions
        game={game}
        title={title}
        latestSave={extras.latestSave}
        onLaunchError={setLaunchError}
        onPlayEnded={playEnded}
        onRemoved={onClose}
      />
      {launchError ? <LaunchErrorModal error={launchError} onClose={closeLaunchError} /> : null}
    </aside>
  );
}
