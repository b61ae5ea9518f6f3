// The long jobs, keyed by the back end's names for them (its job table, written to tests/fixtures/jobs.json): the
// event that carries each one's progress and how the progress panel reads it. A backup job's events carry their
// run, so its panel follows one run only.
const gameFigures = (payload) => ({ current: payload.processed, total: payload.total, name: payload.current_game });
const runFigures = (name) => (payload) => ({ current: payload.processed, total: payload.total, name });

export const backEndJobs = Object.freeze({
  scan: {
    progress: 'scan_progress',
    figures: (payload) => ({ current: payload.processed, total: payload.total_files, name: payload.current_game_name }),
  },
  metadata: { progress: 'metadata_progress', figures: gameFigures },
  covers: { progress: 'artwork_progress', figures: gameFigures },
  rawg: { progress: 'rawg_progress', figures: gameFigures },
  library_import: { progress: 'library_import_progress', byRun: true, figures: runFigures('Import de la sauvegarde…') },
  library_export: {
    progress: 'library_export_progress',
    byRun: true,
    figures: runFigures('Export de la bibliothèque…'),
  },
  games_import: {},
});

// The page's own: a short command whose button stays busy while it runs.
const pageJobs = Object.freeze({ clear_metadata_cache: {} });

export const jobs = Object.freeze({ ...backEndJobs, ...pageJobs });

/** `name` when it names a job, else a throw: a job name typed wrong fails where it is used. */
export function jobName(name) {
  if (!Object.hasOwn(jobs, name)) throw new Error(`${name} is no job of lib/jobs.js`);
  return name;
}
