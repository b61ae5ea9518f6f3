import { useCallback } from 'react';
import * as commands from '../../lib/commands.js';
import { clearedCacheMessage, coversToast, errorText, rawgToast, rescanToast } from './settingsText.js';

/** The library's maintenance jobs: rescan of every folder, metadata cache, missing covers, RAWG; each ends in a toast. */
export function useLibraryJobs({ foldersRef, setting, asJob, addToast, loadGames }) {
  const rescan = useCallback(async () => {
    const folders = foldersRef.current;
    if (folders.length === 0) {
      addToast('warning', 'Aucun dossier ROM configuré');
      return;
    }
    await asJob('scan', async () => {
      let newlyAdded = 0;
      let found = 0;
      const failures = [];
      // A folder that fails (a drive unplugged) is named, and the others are scanned all the same.
      for (const path of folders) {
        try {
          const result = await commands.scanFolder(path);
          newlyAdded += result.newly_added;
          found += result.total_found;
        } catch (error) {
          console.error('Erreur scan :', error);
          failures.push([path, error]);
        }
      }
      if (failures.length < folders.length) {
        await loadGames();
        addToast(...rescanToast(newlyAdded, found));
      }
      for (const [path, error] of failures) addToast('error', `Erreur scan de ${path} : ${errorText(error)}`);
    });
  }, [foldersRef, asJob, addToast, loadGames]);

  const clearCache = useCallback(
    () =>
      asJob('clear_metadata_cache', async () => {
        try {
          const count = await commands.clearMetadataCache();
          console.log(`${count} métadonnées supprimées`);
          addToast('success', clearedCacheMessage(count));
        } catch (error) {
          console.error('Erreur suppression cache :', error);
          addToast('error', `Cache non vidé : ${errorText(error)}`);
        }
      }),
    [asJob, addToast],
  );

  const fetchCovers = useCallback(
    () =>
      asJob('covers', async () => {
        try {
          const summary = await commands.fetchMissingArtwork();
          await loadGames();
          addToast(...coversToast(summary));
        } catch (error) {
          addToast('error', `Erreur : ${errorText(error)}`);
        }
      }),
    [asJob, addToast, loadGames],
  );

  const enrichRawg = useCallback(async () => {
    if (setting('rawg_api_key').trim() === '') {
      addToast('warning', 'Entre ta clé API RAWG dans le champ ci-dessus');
      return;
    }
    await asJob('rawg', async () => {
      try {
        const summary = await commands.fetchRawgEnrichment();
        await loadGames();
        addToast(...rawgToast(summary));
      } catch (error) {
        addToast('error', `Erreur RAWG : ${errorText(error)}`);
      }
    });
  }, [setting, asJob, addToast, loadGames]);

  return { rescan, clearCache, fetchCovers, enrichRawg };
}
