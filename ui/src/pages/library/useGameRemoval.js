import { useState } from 'react';
import { useToast } from '../../components/ToastProvider.jsx';
import { useLibraryStore } from '../../stores/libraryStore.js';

/** Deleting the game, asked for then confirmed: from the list only or with its file; `onRemoved` closes the panel. */
export function useGameRemoval(gameId, onRemoved) {
  const { addToast } = useToast();
  const deleteGame = useLibraryStore((state) => state.deleteGame);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);

  const remove = async (deleteFile) => {
    setDeleting(true);
    try {
      await deleteGame(gameId, deleteFile);
      onRemoved();
    } catch (error) {
      // The back end removes the row and the file together or neither: the game stays, and the reason shows.
      console.error('Erreur suppression :', error);
      addToast('error', `Jeu non supprimé : ${String(error)}`);
      setDeleting(false);
    }
  };

  return {
    confirming,
    deleting,
    onAsk: () => setConfirming(true),
    onDelete: remove,
    onCancel: () => setConfirming(false),
  };
}
