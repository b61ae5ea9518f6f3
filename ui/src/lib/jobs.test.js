import { describe, expect, it } from 'vitest';
import { JOB_CONTRACT_FILE, tableJobs } from '../test/jobContract.js';
import { backEndJobs, jobName, jobs } from './jobs.js';

describe(`the page's jobs against ${JOB_CONTRACT_FILE}`, () => {
  it('knows every job of the back end by its name, in its order, with its progress event, and no other', () => {
    const pageRows = Object.entries(backEndJobs).map(([name, job]) => [name, job.progress ? [job.progress] : []]);
    expect(pageRows).toEqual([...tableJobs.entries()]);
  });

  it("keeps the page's own jobs apart from the back end's names", () => {
    const pageOnly = Object.keys(jobs).filter((name) => !Object.hasOwn(backEndJobs, name));
    expect(pageOnly.length).toBeGreaterThan(0);
    for (const name of pageOnly) expect(tableJobs.has(name), name).toBe(false);
  });

  it('refuses a name that is no job', () => {
    expect(jobName('library_export')).toBe('library_export');
    expect(() => jobName('exporting')).toThrow('exporting is no job of lib/jobs.js');
  });
});
