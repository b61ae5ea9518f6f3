import { useCallback } from 'react';
import { openExternal } from '../../lib/korvane.js';
import * as commands from '../../lib/commands.js';
import { useToast } from '../../components/ToastProvider.jsx';
import { useLibraryStore } from '../../stores/libraryStore.js';
import { errorText } from './settingsText.js';
import { useBackupActions } from './useBackupActions.js';
import { useJobRuns } from './useJobRuns.js';
import { useLibraryJobs } from './useLibraryJobs.js';

/**
 * The maintenance actions of the settings page: rescan, metadata cache, covers, RAWG, backup,
 * log folder and reset, each with its busy flag; progress records and the backup message.
 */
export function useMaintenance({ foldersRef, setting, loadSettings, reloadTheme }) {
  const { addToast } = useToast();
  const loadGames = useLibraryStore((state) => state.loadGames);
  const { busy, progress, asJob } = useJobRuns(loadGames);
  const libraryJobs = useLibraryJobs({ foldersRef, setting, asJob, addToast, loadGames });
  const backup = useBackupActions(asJob, addToast);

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

  return { busy, progress, ...libraryJobs, ...backup, openLogs, resetSettings };
}
