import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { Gamepad2, Globe, Heart, X } from 'lucide-react';
import * as commands from '../../lib/commands.js';
import { displayTitle, useLibraryStore } from '../../stores/libraryStore.js';
import { consoleName, savedAt } from './DetailPanelFormat.js';
import { useEscape } from '../../hooks/useEscape.js';
import { FOCUSABLE } from '../../hooks/modalFocus.js';
import { useToast } from '../../components/ToastProvider.jsx';
import { LaunchErrorModal, parseLaunchError } from './DetailPanelLaunchError.jsx';
import {
  Chips,
  CollectionsMenu,
  DeleteArea,
  Description,
  PlayTiles,
  Rating,
  ResumeButton,
} from './DetailPanelParts.jsx';
import { PlayButton } from './PlayButton.jsx';
import { useLatest } from '../../hooks/useLatest.js';

/** Runs `load(isCurrent)` whenever `deps` change; `isCurrent()` tells whether an answer is still wanted. */
function useLoad(load, deps) {
  useEffect(() => {
    let current = true;
    load(() => current);
    return () => {
      current = false;
    };
    // The caller names what the load depends on; `load` itself is a new closure at every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

const latestSaveOf = (states) =>
  states.reduce(
    (latest, state) => (!latest || Date.parse(savedAt(state)) > Date.parse(savedAt(latest)) ? state : latest),
    null,
  );

/** `savesRead` changes when the game's slots may have changed (a play ended): they are read again. */
function useGameExtras(gameId, artworkPath, savesRead) {
  const collectionsChanged = useLibraryStore((state) => state.collectionsChanged);
  const [cover, setCover] = useState(null);
  const [latestSave, setLatestSave] = useState(null);
  const [collections, setCollections] = useState([]);
  const [memberIds, setMemberIds] = useState([]);
  const [savesSettledFor, setSavesSettledFor] = useState(null);
  const [membershipsSettledFor, setMembershipsSettledFor] = useState(null);

  useLoad(
    (isCurrent) => {
      commands.getArtworkDataUrl(gameId).then(
        (answer) => isCurrent() && setCover(typeof answer === 'string' && answer !== '' ? answer : null),
        () => {},
      );
    },
    [gameId, artworkPath],
  );
  useLoad(
    (isCurrent) => {
      commands
        .listSaveStates(gameId)
        .then(
          (states) => isCurrent() && setLatestSave(Array.isArray(states) ? latestSaveOf(states) : null),
          () => isCurrent() && setLatestSave(null),
        )
        .then(() => isCurrent() && setSavesSettledFor(gameId));
    },
    [gameId, savesRead],
  );
  useLoad(
    (isCurrent) => {
      Promise.all([commands.listCollections(), commands.getGameCollections(gameId)])
        .then(
          ([all, ids]) => {
            if (!isCurrent()) return;
            setCollections(all);
            setMemberIds(ids);
          },
          () => {},
        )
        .then(() => isCurrent() && setMembershipsSettledFor(gameId));
    },
    [gameId],
  );

  const toggleMembership = async (collectionId, member) => {
    try {
      if (member) {
        await commands.removeGameFromCollection(collectionId, gameId);
        setMemberIds((ids) => ids.filter((id) => id !== collectionId));
      } else {
        await commands.addGameToCollection(collectionId, gameId);
        setMemberIds((ids) => (ids.includes(collectionId) ? ids : [...ids, collectionId]));
      }
      collectionsChanged();
    } catch (error) {
      console.error('Erreur toggle collection :', error);
    }
  };

  return {
    cover,
    latestSave,
    collections,
    memberIds,
    toggleMembership,
    settled: savesSettledFor === gameId && membershipsSettledFor === gameId,
  };
}

/**
 * Focus goes into the panel (to its play button, else its first control) when it opens, shows another game or
 * is asked to (`focusRequest` changes), and back where it came from when the panel closes and leaves focus
 * nowhere: the element that had it, or the game's card when the grid has drawn that one anew.
 */
function usePanelFocus(panelRef, gameId, focusRequest) {
  const cameFrom = useRef({ element: null, ringShown: false });
  const shownGame = useLatest(gameId);
  useEffect(() => {
    const panel = panelRef.current;
    const active = document.activeElement;
    if (active && active !== document.body && !panel.contains(active))
      cameFrom.current = { element: active, ringShown: active.matches(':focus-visible') };
    // No scrolling to it: the panel may still be sliding in from beyond the window's edge. The ring shows
    // where it showed before (keyboard and pad), not after a click.
    const start = panel.querySelector('[data-primary-action]:not([disabled])') ?? panel.querySelector(FOCUSABLE);
    start?.focus({ preventScroll: true, focusVisible: cameFrom.current.ringShown });
  }, [panelRef, gameId, focusRequest]);
  useEffect(
    () => () => {
      if (document.activeElement !== document.body && document.activeElement !== null) return;
      const { element, ringShown } = cameFrom.current;
      const game = String(shownGame.current);
      const sameCard = element?.isConnected && (element.dataset.gameId ?? game) === game;
      const target = sameCard ? element : document.querySelector(`[role="button"][data-game-id="${game}"]`);
      target?.focus({ preventScroll: true, focusVisible: ringShown });
    },
    [shownGame],
  );
}

// A cover the web view cannot decode shows the placeholder, as the card does.
function Cover({ url, isFavorite, onToggleFavorite }) {
  const [brokenUrl, setBrokenUrl] = useState(null);
  const shown = url !== null && url !== brokenUrl;
  return (
    <div className="relative aspect-[3/4] w-full overflow-hidden rounded-xl bg-korvane-surface">
      {shown ? (
        <img src={url} alt="" onError={() => setBrokenUrl(url)} className="h-full w-full object-cover" />
      ) : (
        <div className="flex h-full w-full items-center justify-center bg-gradient-to-b from-korvane-surface to-korvane-card">
          <Gamepad2 size={64} className="text-korvane-border" />
        </div>
      )}
      <button
        type="button"
        aria-label={isFavorite ? 'Retirer des favoris' : 'Ajouter aux favoris'}
        onClick={onToggleFavorite}
        className={`absolute right-3 top-3 flex h-9 w-9 items-center justify-center rounded-full backdrop-blur ${
          isFavorite ? 'bg-red-500/80 text-white' : 'bg-black/40 text-white/70'
        } focus-ring`}
      >
        <Heart size={16} fill={isFavorite ? 'currentColor' : 'none'} />
      </button>
    </div>
  );
}

export function GameDetailPanel({ game, focusRequest = 0, onClose }) {
  const { addToast } = useToast();
  const toggleFavorite = useLibraryStore((state) => state.toggleFavorite);
  const deleteGame = useLibraryStore((state) => state.deleteGame);
  const loadGames = useLibraryStore((state) => state.loadGames);
  const metadata = game.metadata;
  const title = displayTitle(game);
  const [savesRead, setSavesRead] = useState(0);
  const extras = useGameExtras(game.id, metadata?.artwork_path ?? null, savesRead);
  const [expanded, setExpanded] = useState(false);
  const [launchError, setLaunchError] = useState(null);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [resuming, setResuming] = useState(false);
  const [resumedLaunch, setResumedLaunch] = useState(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const navigate = useNavigate();
  const scrollRef = useRef(null);
  const panelRef = useRef(null);
  usePanelFocus(panelRef, game.id, focusRequest);
  const onCloseRef = useLatest(onClose);
  useEscape(useCallback(() => onCloseRef.current(), [onCloseRef]));
  useEffect(() => {
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [game.id]);

  const resume = async () => {
    if (!extras.latestSave || resuming) return;
    setResuming(true);
    try {
      await commands.loadSaveState(game.id, extras.latestSave.slot);
      const answer = await commands.launchGame(game.id);
      if (answer?.running) setResumedLaunch({ ...answer.running });
    } catch (error) {
      console.error('Erreur reprise :', error);
      setLaunchError(parseLaunchError(error));
    } finally {
      setResuming(false);
    }
  };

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

  const remove = async (deleteFile) => {
    setDeleting(true);
    try {
      await deleteGame(game.id, deleteFile);
      onClose();
    } catch (error) {
      // The back end removes the row and the file together or neither: the game stays, and the reason shows.
      console.error('Erreur suppression :', error);
      addToast('error', `Jeu non supprimé : ${String(error)}`);
      setDeleting(false);
    }
  };

  return (
    <aside
      ref={panelRef}
      data-game-id={game.id}
      aria-label={`Détails de ${title}`}
      aria-busy={!extras.settled}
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
      <div
        ref={scrollRef}
        data-testid="detail-scroll"
        className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-5 pb-4 [overflow-wrap:anywhere] [&>*]:shrink-0"
      >
        <Cover url={extras.cover} isFavorite={Boolean(game.is_favorite)} onToggleFavorite={flipFavorite} />
        <div>
          <h2 className="text-xl font-bold leading-tight">{title}</h2>
          <p className="text-sm text-korvane-muted">{consoleName(game.console_id)}</p>
        </div>
        <Chips metadata={metadata} />
        <Rating rating={metadata?.rating} />
        <Description text={metadata?.description} expanded={expanded} onToggle={() => setExpanded((value) => !value)} />
        <PlayTiles game={game} />
        {metadata?.publisher ? <p className="text-sm text-korvane-muted">{`Éditeur : ${metadata.publisher}`}</p> : null}
        <CollectionsMenu
          collections={extras.collections}
          memberIds={extras.memberIds}
          open={menuOpen}
          onToggleOpen={() => setMenuOpen((value) => !value)}
          onToggleMembership={extras.toggleMembership}
        />
      </div>
      <div className="flex flex-col gap-2 border-t border-korvane-border px-5 py-4">
        <ResumeButton save={extras.latestSave} resuming={resuming} onResume={resume} />
        <PlayButton
          gameId={game.id}
          gameTitle={title}
          onError={setLaunchError}
          onStopped={playEnded}
          launched={resumedLaunch}
        />
        {metadata?.has_multiplayer ? (
          <button
            type="button"
            aria-label="Jouer en ligne"
            onClick={() => navigate('/multiplayer', { state: { gameId: game.id } })}
            className="flex items-center justify-center gap-2 rounded-xl border border-korvane-border py-2.5 text-sm font-semibold hover:bg-korvane-surface focus-ring"
          >
            <Globe size={16} />
            Jouer en ligne
          </button>
        ) : null}
        <DeleteArea
          confirming={confirmingDelete}
          deleting={deleting}
          onAsk={() => setConfirmingDelete(true)}
          onDelete={remove}
          onCancel={() => setConfirmingDelete(false)}
        />
      </div>
      {launchError ? <LaunchErrorModal error={launchError} onClose={closeLaunchError} /> : null}
    </aside>
  );
}
