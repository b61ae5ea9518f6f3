import * as commands from '../lib/commands.js';
import { createStore } from './createStore.js';

// The back end's names of the jobs it follows, with the busy flag each shows here.
const flagsByJobName = {
  scan: 'rescanning',
  covers: 'fetchingCovers',
  rawg: 'enriching',
  library_import: 'importing',
  library_export: 'exporting',
  games_import: 'importingGames',
};

const add = (counts, flag, step) => ({ ...counts, [flag]: (counts[flag] ?? 0) + step });

/**
 * The long jobs started from a button (scan, covers, RAWG, backup export and import, games import), kept for the
 * whole page rather than by the screen that started them: a job shows as running wherever its button is, after
 * leaving and coming back, and a message told beside its button waits there until a screen shows it.
 */
export const useJobsStore = createStore((set, get) => ({
  // Runs going per busy flag: this page's own and those it follows for the back end.
  running: {},
  // Back-end job names this page waits on already, so that showing a screen again waits no second time.
  followed: new Set(),
  // Screens showing the message of a job, and that message.
  watchers: {},
  messages: {},

  /** Runs `work` with `flag` busy until it ends; answers what it answers. */
  runJob: async (flag, work) => {
    set((state) => ({ running: add(state.running, flag, 1) }));
    try {
      return await work();
    } finally {
      set((state) => ({ running: add(state.running, flag, -1) }));
    }
  },

  /**
   * Shows as running the jobs the back end runs (started before this page, or by a screen since gone) until they
   * end, then runs `onEnded`.
   */
  followRunningJobs: async (onEnded) => {
    const names = await commands.getRunningJobs();
    for (const name of names) {
      const { followed, runJob } = get();
      if (!Object.hasOwn(flagsByJobName, name) || followed.has(name)) continue;
      set({ followed: new Set([...followed, name]) });
      runJob(flagsByJobName[name], () => commands.waitForJob(name))
        .then(onEnded)
        .catch((error) => console.error('Erreur attente tâche :', error))
        .finally(() => {
          const rest = new Set(get().followed);
          rest.delete(name);
          set({ followed: rest });
        });
    }
  },

  /** A screen shows the message of `job` while mounted; answers the end of that. */
  watchMessage: (job) => {
    set((state) => ({ watchers: add(state.watchers, job, 1) }));
    return () => set((state) => ({ watchers: add(state.watchers, job, -1) }));
  },

  /**
   * Tells the outcome of `job` once: beside its button when a screen shows it, else through `notify` (a toast,
   * wherever the user is). Answers whether it was shown beside the button.
   */
  tellOutcome: (job, message, notify) => {
    const shown = (get().watchers[job] ?? 0) > 0;
    set((state) => ({ messages: { ...state.messages, [job]: shown ? message : null } }));
    if (!shown) notify();
    return shown;
  },

  clearMessage: (job) => set((state) => ({ messages: { ...state.messages, [job]: null } })),
}));

/** Whether a run of the job behind `flag` is going. */
export const useJobRunning = (flag) => useJobsStore((state) => (state.running[flag] ?? 0) > 0);
