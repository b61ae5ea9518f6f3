// The long jobs the back end follows, from tests/fixtures/jobs.json (written by the back end's job table test):
// each job's name and the event that carries its progress, if any.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const JOB_CONTRACT_FILE = 'tests/fixtures/jobs.json';

const contract = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../..', JOB_CONTRACT_FILE), 'utf8'),
);

/** Job name → the events of its progress. */
export const tableJobs = new Map(contract.jobs.map(({ name, progress }) => [name, progress]));
