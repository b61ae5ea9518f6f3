import { useCallback, useRef, useState } from 'react';
import { useEvent } from '../../lib/korvane.js';

/**
 * Keeps one progress record per long job, replaced by each of its events while the page is shown. A backup
 * job's events carry their run: the record follows the first run seen since the job's record was cleared, so
 * another run going on meanwhile never makes its figures jump back.
 */
export function useJobProgress() {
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
