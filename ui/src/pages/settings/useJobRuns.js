import { useCallback, useEffect, useMemo } from 'react';
import { useJobsStore } from '../../stores/jobsStore.js';
import { useJobProgress } from './useJobProgress.js';

const flags = ['rescanning', 'clearingCache', 'fetchingCovers', 'enriching', 'exporting', 'importing'];

/**
 * The busy flag of each maintenance action and the progress record of each long job. A job keeps its flag in the
 * page-wide jobs store, so it shows as running when the page is shown again; jobs the back end runs (started
 * before, elsewhere) show too, and the library is read again once they end, as after a run started here.
 * `asJob(flag, job, work)` runs `work` with `flag` set and the job's record cleared before and after.
 */
export function useJobRuns(loadGames) {
  const running = useJobsStore((state) => state.running);
  const busy = useMemo(() => Object.fromEntries(flags.map((flag) => [flag, (running[flag] ?? 0) > 0])), [running]);
  const [progress, setRecord] = useJobProgress();

  const asJob = useCallback(
    async (flag, job, work) => {
      if (job) setRecord(job, null);
      try {
        await useJobsStore.getState().runJob(flag, work);
      } finally {
        if (job) setRecord(job, null);
      }
    },
    [setRecord],
  );
  useEffect(() => {
    useJobsStore
      .getState()
      .followRunningJobs(loadGames)
      .catch((error) => console.error('Erreur tâches en cours :', error));
  }, [loadGames]);
  return { busy, progress, asJob };
}
