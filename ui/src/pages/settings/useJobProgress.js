import { useCallback, useEffect, useRef, useState } from 'react';
import { listen } from '../../lib/korvane.js';
import { backEndJobs } from '../../lib/jobs.js';
import { subscription } from '../../lib/subscription.js';

const jobsWithProgress = Object.entries(backEndJobs).filter(([, job]) => job.progress);

/**
 * Keeps one progress record per long job, by job name, replaced by each of its progress events (lib/jobs.js) while
 * the page is shown. The events of a job counted by run carry their run: the record follows the first run seen
 * since the job's record was cleared, so another run going on meanwhile never makes its figures jump back.
 */
export function useJobProgress() {
  const [progress, setProgress] = useState(() => Object.fromEntries(jobsWithProgress.map(([name]) => [name, null])));
  const runs = useRef({});
  const setRecord = useCallback((name, record) => {
    if (record === null) delete runs.current[name];
    setProgress((current) => ({ ...current, [name]: record }));
  }, []);

  useEffect(() => {
    const onProgress = (name, job, payload) => {
      if (job.byRun) {
        runs.current[name] ??= payload.run;
        if (payload.run !== runs.current[name]) return;
      }
      setRecord(name, job.figures(payload));
    };
    const stops = jobsWithProgress.map(([name, job]) =>
      subscription(() => listen(job.progress, ({ payload }) => onProgress(name, job, payload))),
    );
    return () => stops.forEach((stop) => stop());
  }, [setRecord]);
  return [progress, setRecord];
}
