import * as commands from '../lib/commands.js';
import { backEndJobs, jobName } from '../lib/jobs.js';
import { createStore } from './createStore.js';

const add = (counts, flag, step) => ({ ...counts, [flag]: (counts[flag] ?? 0) + step });

/**
 * The long jobs started from a button (scan, covers, RAWG, backup export and import, games import), kept for the
 * whole page rather than by the screen that started them: a job shows as running wherever its button is, after
 * leaving and coming back, and a message told beside its button waits there until a screen shows it.
 */
export const useJobsStore = createStore((set, get) => ({
  // Runs going per job (lib/jobs.js): this page's own and those it follows for the back end.
  running: {},
  // Back-end job names this page waits on already, so that showing a screen again waits no second time.
  followed: new Set(),
  // Screens showing the message of a topic (the backup block's), and that message.
  watchers: {},
  messages: {},

  /** Runs `work` as a run of `job` until it ends; answers what it answers. */
  runJob: async (job, work) => {
    jobName(job);
    set((state) => ({ running: add(state.running, job, 1) }));
    try {
      return await work();
    } finally {
      set((state) => ({ running: add(state.running, job, -1) }));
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
      if (!Object.hasOwn(backEndJobs, name) || followed.has(name)) continue;
      set({ followed: new Set([...followed, name]) });
      runJob(name, () => commands.waitForJob(name))
        .then(onEnded)
        .catch((error) => console.error('Erreur attente tâche :', error))
        .finally(() => {
          const rest = new Set(get().followed);
          rest.delete(name);
          set({ followed: rest });
        });
    }
  },

  /** A screen shows the message of `topic` while mounted; answers the end of that. */
  watchMessage: (topic) => {
    set((state) => ({ watchers: add(state.watchers, topic, 1) }));
    return () => set((state) => ({ watchers: add(state.watchers, topic, -1) }));
  },

  /**
   * Tells the outcome of a job once under `topic`: beside its button when a screen shows it, else through `notify`
   * (a toast, wherever the user is). Answers whether it was shown beside the button.
   */
  tellOutcome: (topic, message, notify) => {
    const shown = (get().watchers[topic] ?? 0) > 0;
    set((state) => ({ messages: { ...state.messages, [topic]: shown ? message : null } }));
    if (!shown) notify();
    return shown;
  },

  clearMessage: (topic) => set((state) => ({ messages: { ...state.messages, [topic]: null } })),
}));

/** Whether a run of `job` is going. */
export const useJobRunning = (job) => useJobsStore((state) => (state.running[jobName(job)] ?? 0) > 0);
