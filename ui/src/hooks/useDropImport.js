import { useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { useLatest } from './useLatest.js';
import { onDragDrop } from '../lib/korvane.js';
import * as commands from '../lib/commands.js';
import { subscription } from '../lib/subscription.js';
import { importErrorTexts } from '../lib/importErrors.js';
import { isRomPath } from '../lib/romFiles.js';
import { badEndingToast } from '../lib/runEndings.js';
import { useToast } from '../components/ToastProvider.jsx';
import { useLibraryStore } from '../stores/libraryStore.js';

export const MIN_IMPORT_VIEW_MS = 1500;

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const counted = (count, one, many) => `${count} ${count > 1 ? many : one}`;

function reportImport(result, addToast) {
  if (result.imported > 0) {
    addToast('success', `${counted(result.imported, 'jeu importé', 'jeux importés')} — récupération des jaquettes…`);
  }
  for (const text of importErrorTexts(result.errors)) addToast('warning', text);
  if (result.imported === 0 && result.errors.length === 0) {
    addToast('info', 'Tous les fichiers sont déjà dans la bibliothèque');
  }
}

/** Looks the imported games up on ScreenScraper; a run that ended badly or was refused is told. */
function fetchMetadataInBackground(addToast) {
  commands.fetchAllMetadata().then(
    (summary) => {
      const bad = summary ? badEndingToast('ScreenScraper', summary) : null;
      if (bad !== null) addToast(...bad);
      return useLibraryStore.getState().loadGames();
    },
    (error) => {
      console.error('Erreur fetch métadonnées :', error);
      addToast('error', `Métadonnées non récupérées : ${String(error)}`);
    },
  );
}

/** Imports game files dropped onto the window; answers what the drop overlay shows. */
export function useDropImport() {
  const [dragging, setDragging] = useState(false);
  const [importing, setImporting] = useState(false);
  const busy = useRef(false);
  const { pathname } = useLocation();
  const routePath = useLatest(pathname);
  const navigateRef = useLatest(useNavigate());
  const { addToast } = useToast();

  useEffect(() => {
    async function importDropped(paths) {
      const romPaths = paths.filter(isRomPath);
      if (romPaths.length === 0) {
        addToast('warning', 'Aucun fichier ROM reconnu dans les fichiers déposés');
        return;
      }
      busy.current = true;
      setImporting(true);
      try {
        const [result] = await Promise.all([
          useLibraryStore.getState().importGames(romPaths),
          delay(MIN_IMPORT_VIEW_MS),
        ]);
        reportImport(result, addToast);
        if (result.imported > 0) {
          fetchMetadataInBackground(addToast);
          if (routePath.current !== '/') navigateRef.current('/');
        }
      } catch (error) {
        addToast('error', String(error));
      } finally {
        setImporting(false);
        busy.current = false;
      }
    }

    function onEvent(event) {
      if (event.type === 'enter') setDragging(true);
      else if (event.type === 'leave') setDragging(false);
      else if (event.type === 'drop') {
        setDragging(false);
        if (!busy.current) importDropped(event.paths ?? []);
      }
    }

    return subscription(
      () => onDragDrop(onEvent),
      (error) => console.error('Drag & drop : échec du listener global', error),
    );
  }, [addToast, navigateRef, routePath]);

  return { dragging, importing };
}
