import { useCallback, useRef, useState } from 'react';
import { useLibraryStore } from '../../stores/libraryStore.js';
import { plural } from './plural.js';

/** The ids picked for a group action; the ref lets handlers read the latest set synchronously. */
function useSelection() {
  const [selection, setSelection] = useState(() => new Set());
  const ref = useRef(selection);
  const update = useCallback((change) => {
    const next = change(ref.current);
    ref.current = next;
    setSelection(next);
  }, []);
  return { selection, ref, update };
}

const without = (set, id) => {
  if (!set.has(id)) return set;
  const next = new Set(set);
  next.delete(id);
  return next;
};

/**
 * The games picked for a group action and what acts on them: picking one (which closes the detail panel), all
 * the games shown or none, and deleting the picked ones from the library.
 */
export function useGroupSelection(addToast) {
  const setSelectedGame = useLibraryStore((state) => state.setSelectedGame);
  const deleteGame = useLibraryStore((state) => state.deleteGame);
  const { selection, ref: selectionRef, update: updateSelection } = useSelection();
  const [deleting, setDeleting] = useState(false);
  const toggleSelect = useCallback(
    (id) => {
      if (selectionRef.current.has(id)) {
        updateSelection((current) => without(current, id));
        return;
      }
      setSelectedGame(null);
      updateSelection((current) => new Set(current).add(id));
    },
    [selectionRef, updateSelection, setSelectedGame],
  );
  const selectAll = () => {
    const all = useLibraryStore.getState().filteredGames;
    updateSelection((current) => (current.size === all.length ? new Set() : new Set(all.map((game) => game.id))));
  };
  const deleteSelected = async () => {
    const ids = [...selectionRef.current];
    if (ids.length === 0) return;
    setDeleting(true);
    const failures = [];
    await Promise.all(
      ids.map((id) =>
        deleteGame(id, false).then(
          () => updateSelection((current) => without(current, id)),
          (error) => failures.push(error),
        ),
      ),
    );
    if (failures.length > 0) {
      addToast('error', `Erreur suppression : ${String(failures[0])}`);
    } else {
      updateSelection(() => new Set());
      addToast(
        'success',
        `${ids.length} jeu${plural(ids.length, 'x')} supprimé${plural(ids.length, 's')} de la bibliothèque`,
      );
    }
    setDeleting(false);
  };
  const cancel = () => updateSelection(() => new Set());
  return { selection, deleting, toggleSelect, selectAll, deleteSelected, cancel };
}
