import { useCallback } from 'react';
import { openFileDialog, saveFileDialog } from '../../lib/korvane.js';
import * as commands from '../../lib/commands.js';
import { useJobsStore } from '../../stores/jobsStore.js';
import { backupFileName, errorText, exportMessage, importMessage } from './settingsText.js';

const JSON_FILTER = Object.freeze([{ name: 'JSON', extensions: ['json'] }]);

/**
 * The library's export and import to a backup file, and the message that tells how the last one went: beside the
 * buttons while they are shown, else a toast wherever the user is.
 */
export function useBackupActions(asJob, addToast) {
  const backupMessage = useJobsStore((state) => state.messages.backup ?? null);
  // A toast only for a message that says something (an import that found nothing to do says nothing).
  const tell = useCallback(
    (kind, message) =>
      useJobsStore.getState().tellOutcome('backup', message, () => {
        if (message) addToast(kind, message);
      }),
    [addToast],
  );

  // A backup action: `choose` opens the dialog, `run` works on the chosen path and answers [toast kind, message].
  const backupAction = useCallback(
    async ({ job, label }, choose, run) => {
      let path;
      try {
        path = await choose();
      } catch (error) {
        console.error(label, error);
        tell('error', `Erreur : ${errorText(error)}`);
        return;
      }
      if (typeof path !== 'string' || path === '') return;
      await asJob(job, async () => {
        useJobsStore.getState().clearMessage('backup');
        try {
          tell(...(await run(path)));
        } catch (error) {
          console.error(label, error);
          tell('error', `Erreur : ${errorText(error)}`);
        }
      });
    },
    [asJob, tell],
  );

  const exportLibrary = useCallback(
    () =>
      backupAction(
        { job: 'library_export', label: 'Erreur export :' },
        () => saveFileDialog({ defaultPath: backupFileName(), filters: JSON_FILTER }),
        async (path) => ['success', exportMessage(await commands.exportLibrary(path))],
      ),
    [backupAction],
  );

  const importLibrary = useCallback(
    () =>
      backupAction(
        { job: 'library_import', label: 'Erreur import :' },
        () => openFileDialog({ filters: JSON_FILTER, multiple: false }),
        async (path) => {
          const result = await commands.importLibrary(path);
          return [result.errors.length > 0 ? 'warning' : 'success', importMessage(result)];
        },
      ),
    [backupAction],
  );

  return { backupMessage, exportLibrary, importLibrary };
}
