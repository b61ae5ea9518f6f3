import { useCallback, useEffect, useRef, useState } from 'react';
import { openExternal, openFileDialog, saveFileDialog, useEvent } from '../../lib/korvane.js';
import * as commands from '../../lib/commands.js';
import { useToast } from '../../components/ToastProvider.jsx';
import { useLibraryStore } from '../../stores/libraryStore.js';
import {
  backupFileName,
  clearedCacheMessage,
  coversToast,
  exportMessage,
  importMessage,
  rawgToast,
  rescanToast,
} from './settingsText.js';

const JSON_FILTER = Object.freeze([{ name: 'JSON', extensions: ['json'] }]);

const idle = Object.freeze({
  rescanning: false,
  clearingCache: false,
  fetchingCovers: false,
  enriching: false,
  exporting: false,
  importing: false,
});

const errorText = (error) => String(error);

/**
 * Keeps one progress record per long job, replaced by each of its events while the page is shown. A backup
 * job's events carry their run: the record follows the first run seen since the job's record was cleared, so
 * another run going on meanwhile never makes its figures jump back.
 */
function useProgressRecords() {
  const [progress, setProgress] = useState({ scan: null, covers: null, rawg: null, backup: null, export: null });
  const runs = useRef({ backup: null, export: null });
  const setRecord = useCallback((job, record) => {
    if (record === null && job in runs.current) runs.current[job] = null;
    setProgress((current) => ({ ...current, [job]: record }));
  }, []);
  const setRunRecord = (job, payload, name) => {
    runs.current[job] ??= payload.run;
    if (payload.run === runs.current[job]) setRecord(job, { current: payload.processed, total: payload.total, name });
  };

  useEvent('scan_progress', ({ payload }) =>
    setRecord('scan', { current: payload.processed, total: payload.total_files, name: payload.current_game_name }),
  );
  useEvent('artwork_progress', ({ payload }) =>
    setRecord('covers', { current: payload.processed, total: payload.total, name: payload.current_game }),
  );
  useEvent('rawg_progress', ({ payload }) =>
    setRecord('rawg', { current: payload.processed, total: payload.total, name: payload.current_game }),
  );
  useEvent('library_import_progress', ({ payload }) => setRunRecord('backup', payload, 'Import de la sauvegarde…'));
  useEvent('library_export_progress', ({ payload }) => setRunRecord('export', payload, 'Export de la bibliothèque…'));
  return [progress, setRecord];
}

// The back end's names of the jobs that run one at a time, with their busy flag and progress record here.
const jobsByName = {
  covers: { flag: 'fetchingCovers', job: 'covers' },
  rawg: { flag: 'enriching', job: 'rawg' },
  library_import: { flag: 'importing', job: 'backup' },
};

/**
 * Jobs started before the page was shown (and still running) show as running until they end; the library is
 * then read again, as after a run started here.
 */
function useJobsAlreadyRunning(asJob, loadGames) {
  useEffect(() => {
    let shown = true;
    commands.getRunningJobs().then(
      (names) => {
        for (const name of names) {
          if (!shown || !Object.hasOwn(jobsByName, name)) continue;
          const { flag, job } = jobsByName[name];
          asJob(flag, job, async () => {
            await commands.waitForJob(name);
            if (shown) await loadGames();
          }).catch((error) => console.error('Erreur attente tâche :', error));
        }
      },
      (error) => console.error('Erreur tâches en cours :', error),
    );
    return () => {
      shown = false;
    };
  }, [asJob, loadGames]);
}

/**
 * The maintenance actions of the settings page: rescan, metadata cache, covers, RAWG, backup,
 * log folder and reset, each with its busy flag; progress records and the backup message.
 */
export function useMaintenance({ foldersRef, setting, loadSettings, reloadTheme }) {
  const { addToast } = useToast();
  const loadGames = useLibraryStore((state) => state.loadGames);
  const [busy, setBusy] = useState(idle);
  const [progress, setRecord] = useProgressRecords();
  const [backupMessage, setBackupMessage] = useState(null);

  const setFlag = useCallback((flag, value) => setBusy((current) => ({ ...current, [flag]: value })), []);

  // Runs `work` with `flag` set and the job's progress record cleared before and after.
  const asJob = useCallback(
    async (flag, job, work) => {
      setFlag(flag, true);
      if (job) setRecord(job, null);
      try {
        await work();
      } finally {
        setFlag(flag, false);
        if (job) setRecord(job, null);
      }
    },
    [setFlag, setRecord],
  );
  useJobsAlreadyRunning(asJob, loadGames);

  const rescan = useCallback(async () => {
    const folders = foldersRef.current;
    if (folders.length === 0) {
      addToast('warning', 'Aucun dossier ROM configuré');
      return;
    }
    await asJob('rescanning', 'scan', async () => {
      let newlyAdded = 0;
      let found = 0;
      try {
        for (const path of folders) {
          const result = await commands.scanFolder(path);
          newlyAdded += result.newly_added;
          found += result.total_found;
        }
      } catch (error) {
        console.error('Erreur scan :', error);
        addToast('error', `Erreur scan : ${errorText(error)}`);
        return;
      }
      await loadGames();
      addToast(...rescanToast(newlyAdded, found));
    });
  }, [foldersRef, asJob, addToast, loadGames]);

  const clearCache = useCallback(
    () =>
      asJob('clearingCache', null, async () => {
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
      asJob('fetchingCovers', 'covers', async () => {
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
    await asJob('enriching', 'rawg', async () => {
      try {
        const summary = await commands.fetchRawgEnrichment();
        await loadGames();
        addToast(...rawgToast(summary));
      } catch (error) {
        addToast('error', `Erreur RAWG : ${errorText(error)}`);
      }
    });
  }, [setting, asJob, addToast, loadGames]);

  // A backup action: `choose` opens the dialog, `run` works on the chosen path and answers the message.
  const backupAction = useCallback(
    async ({ flag, job = null, label }, choose, run) => {
      let path;
      try {
        path = await choose();
      } catch (error) {
        console.error(label, error);
        setBackupMessage(`Erreur : ${errorText(error)}`);
        return;
      }
      if (typeof path !== 'string' || path === '') return;
      await asJob(flag, job, async () => {
        setBackupMessage(null);
        try {
          setBackupMessage(await run(path));
        } catch (error) {
          console.error(label, error);
          setBackupMessage(`Erreur : ${errorText(error)}`);
        }
      });
    },
    [asJob],
  );

  const exportLibrary = useCallback(
    () =>
      backupAction(
        { flag: 'exporting', job: 'export', label: 'Erreur export :' },
        () => saveFileDialog({ defaultPath: backupFileName(), filters: JSON_FILTER }),
        async (path) => exportMessage(await commands.exportLibrary(path)),
      ),
    [backupAction],
  );

  const importLibrary = useCallback(
    () =>
      backupAction(
        { flag: 'importing', job: 'backup', label: 'Erreur import :' },
        () => openFileDialog({ filters: JSON_FILTER, multiple: false }),
        async (path) => importMessage(await commands.importLibrary(path)),
      ),
    [backupAction],
  );

  const openLogs = useCallback(async () => {
    try {
      await openExternal(await commands.getAppLogPath());
    } catch (error) {
      console.error('Erreur ouverture logs :', error);
    }
  }, []);

  // The controls and the theme in force show the restored defaults once they are read again.
  const resetSettings = useCallback(async () => {
    try {
      await commands.resetAllSettings();
    } catch (error) {
      console.error('Erreur réinitialisation :', error);
      addToast('error', `Réglages non réinitialisés : ${errorText(error)}`);
      return;
    }
    addToast('success', 'Tous les réglages ont été réinitialisés');
    await Promise.all([loadSettings(), reloadTheme()]);
  }, [loadSettings, reloadTheme, addToast]);

  return {
    busy,
    progress,
    backupMessage,
    rescan,
    clearCache,
    fetchCovers,
    enrichRawg,
    exportLibrary,
    importLibrary,
    openLogs,
    resetSettings,
  };
}
