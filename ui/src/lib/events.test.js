import { describe, expect, it } from 'vitest';
import { EVENT_CONTRACT_FILE, tableEvents } from '../test/eventContract.js';
import { backEndJobs } from './jobs.js';

// Events of the table the page leaves alone; listening to one means taking it off this list.
const NOT_LISTENED_BY_THE_PAGE = ['artwork_complete', 'metadata_complete', 'rawg_complete'];
// The page modules that pass an event on to the shell rather than name one; the jobs' progress events are named in
// their table (lib/jobs.js), whose events the progress hook listens to.
const EVENT_PLUMBING = ['./korvane.js', './subscription.js', '../pages/settings/useJobProgress.js'];
const jobProgressEvents = Object.values(backEndJobs).flatMap((job) => (job.progress ? [job.progress] : []));

const pageSources = Object.entries(
  import.meta.glob(['../**/*.{js,jsx}', '!../**/*.test.{js,jsx}', '!../test/**'], {
    query: '?raw',
    import: 'default',
    eager: true,
  }),
);

// The first argument of every listen and useEvent call of a source: a quoted name or an expression.
const listenArguments = (source) => [...source.matchAll(/\b(?:listen|useEvent)\(\s*([^,)]*)/g)].map(([, arg]) => arg);
const quotedName = (arg) => /^'([^']*)'$/.exec(arg.trim())?.[1];

describe(`the page against ${EVENT_CONTRACT_FILE}`, () => {
  it('listens only to events of the table, named at the call', () => {
    const unnamed = [];
    for (const [file, source] of pageSources) {
      for (const arg of listenArguments(source)) {
        const name = quotedName(arg);
        if (name === undefined) {
          if (!EVENT_PLUMBING.includes(file)) unnamed.push(`${file}: ${arg}`);
        } else {
          expect(tableEvents.has(name), `${file} listens to ${name}, no event of the table`).toBe(true);
        }
      }
    }
    expect(unnamed).toEqual([]);
    for (const name of jobProgressEvents) expect(tableEvents.has(name), `lib/jobs.js: ${name}`).toBe(true);
  });

  it('listens to every event of the table, but those it leaves alone', () => {
    const listened = new Set([
      ...pageSources.flatMap(([, source]) => listenArguments(source).map(quotedName).filter(Boolean)),
      ...jobProgressEvents,
    ]);
    const unlistened = [...tableEvents.keys()].filter((name) => !listened.has(name));
    expect(unlistened.sort()).toEqual(NOT_LISTENED_BY_THE_PAGE);
  });
});
