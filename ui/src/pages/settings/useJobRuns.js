import { useCallback, useEffect, useMemo } from 'react';
import { jobName, jobs } from '../../lib/jobs.js';
import { useJobsStore } from '../../stores/jobsStore.js';
import { useJobProgress } from './useJobProgress.js';

/**
 * Whether each job runs and the progress record of each long job, by job name (lib/jobs.js). A job's runs are kept
 * in the page-wide jobs store, so it shows as running when the page is shown again; jobs the back end runs
 * (started before, elsewhere) show too, and the library is read again once they end, as after a run started here.
 * `asJob(job, work)` runs `work` as a run of `job`, its record cleared before and after.
 */
export function useJobRuns(loadGames) {
  const running = useJobsStore((state) => state.running);
  const busy = useMemo(
    () => Object.fromEntries(Object.keys(jobs).map((job) => [job, (running[job] ?? 0) > 0])),
    [running],
  );
  const [progress, setRecord] = useJobProgress();

  const asJob = useCallback(
    async (job, work) => {
      setRecord(jobName(job), null);
      try {
        await useJobsStore.getState().runJob(job, work);
      } finally {
        setRecord(job, null);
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
