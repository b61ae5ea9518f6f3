import { useCallback, useEffect, useState } from 'react';
import * as commands from '../../lib/commands.js';
import { useJobProgress } from './useJobProgress.js';

const idle = Object.freeze({
  rescanning: false,
  clearingCache: false,
  fetchingCovers: false,
  enriching: false,
  exporting: false,
  importing: false,
});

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
 * The busy flag of each maintenance action and the progress record of each long job, jobs already running
 * included. `asJob(flag, job, work)` runs `work` with `flag` set and the job's record cleared before and after.
 */
export function useJobRuns(loadGames) {
  const [busy, setBusy] = useState(idle);
  const [progress, setRecord] = useJobProgress();

  const setFlag = useCallback((flag, value) => setBusy((current) => ({ ...current, [flag]: value })), []);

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
  return { busy, progress, asJob };
}
