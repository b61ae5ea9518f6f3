import { useEffect, useState } from 'react';
import * as commands from '../../lib/commands.js';
import { useLibraryStore } from '../../stores/libraryStore.js';
import { savedAt } from './DetailPanelFormat.js';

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

/**
 * What the panel reads about a game besides its record: the cover, the latest save state, the collections and
 * the game's memberships (`toggleMembership` changes one); `settled` once the saves and memberships are read.
 * `savesRead` changes when the game's slots may have changed (a play ended): they are read again.
 */
export function useGameExtras(gameId, artworkPath, savesRead) {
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
