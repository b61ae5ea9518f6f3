// Scripted stand-in for the page module: tests answer commands, emit events and drag files.
//   vi.mock('../lib/korvane.js', () => import('../test/fakeKorvane.js'));
// Mocking the bridge covers lib/commands.js too: its functions call this `invoke`, so tests answer and
// inspect the same command names the back end knows. A name the back end does not know is refused, and so is an
// event it does not send: a listen to an unknown name, an emit of one or of payload keys it does not send; and so is
// a job it does not run, waited for or answered as running.
import { vi } from 'vitest';
import { eventHook } from '../lib/subscription.js';
import { CONTRACT_FILE, isKnownCommand } from './commandContract.js';
import { eventMismatch, tableEvents } from './eventContract.js';
import { JOB_CONTRACT_FILE, tableJobs } from './jobContract.js';

export const OUTSIDE_SHELL_ERROR = 'fake: outside the shell';

const state = {
  commands: new Map(),
  listeners: new Map(),
  dropHandlers: new Set(),
  dropSubscriptionError: null,
  libraryVersion: 0, // bumped with every new get_all_games answer, as the back end's revision is by a change
};

function setAnswer(command, answer) {
  if (command === 'get_all_games') state.libraryVersion += 1;
  state.commands.set(command, answer);
}

async function wholeLibrary(command) {
  const answer = state.commands.get('get_all_games');
  if (!answer) throw `Command ${command} not found`;
  return answer({});
}

/** The light list of `games` (its columns and texts), as the back end writes it from their rows. */
export function lightListOf(games) {
  const texts = [];
  const place = (text) => {
    if (typeof text !== 'string') return null;
    if (!texts.includes(text)) texts.push(text);
    return texts.indexOf(text);
  };
  const list = { ids: [], consoles: [], titles: [], flags: [], genres: [], publishers: [], names: [] };
  for (const game of games) {
    const title = game.metadata?.title ?? game.name;
    list.ids.push(game.id);
    list.consoles.push(place(game.console_id));
    list.titles.push(title);
    list.flags.push((game.is_favorite ? 1 : 0) | (game.metadata?.has_multiplayer ? 2 : 0));
    list.genres.push(place(game.metadata?.genre));
    list.publishers.push(place(game.metadata?.publisher));
    list.names.push(title === game.name ? null : game.name);
  }
  return { ...list, texts };
}

// The library's light commands, unless a test answers them itself: answered from the test's get_all_games
// answer, as the back end answers them from the same rows; and the running jobs, none.
const libraryDefaults = {
  get_library_revision: () => `fake.${state.libraryVersion}`,
  get_game_index: async () => {
    const revision = `fake.${state.libraryVersion}`;
    const games = await wholeLibrary('get_game_index');
    return { revision, ...lightListOf(games) };
  },
  get_games_by_ids: async ({ gameIds }) => {
    const byId = new Map((await wholeLibrary('get_games_by_ids')).map((game) => [game.id, game]));
    return gameIds.filter((id) => byId.has(id)).map((id) => byId.get(id));
  },
  // No long job runs in the back end unless a test says so.
  get_running_jobs: () => [],
};

const unknownCommandText = (command) => `fake: ${command} is no command of the back end (${CONTRACT_FILE})`;

function knownCommand(command) {
  if (!isKnownCommand(command)) throw new Error(unknownCommandText(command));
  return command;
}

function knownEvent(event) {
  if (!tableEvents.has(event)) throw new Error(`fake: ${eventMismatch(event)}`);
  return event;
}

export const backend = {
  /** Forgets every answer, listener and recorded call. */
  reset() {
    state.commands.clear();
    state.libraryVersion = 0;
    state.listeners.clear();
    state.dropHandlers.clear();
    state.dropSubscriptionError = null;
    invoke.mockClear();
  },
  /** `answer(args)` gives the command's result (a value or a promise); a throw rejects. */
  on(command, answer) {
    setAnswer(knownCommand(command), answer);
  },
  /** A command that never answers; its resolve and reject are handed to `onCall`. */
  pending(command, onCall = () => {}) {
    setAnswer(
      knownCommand(command),
      (args) =>
        new Promise((resolve, reject) => {
          onCall({ args, resolve, reject });
        }),
    );
  },
  calls(command) {
    knownCommand(command);
    return invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args ?? {});
  },
  emit(event, payload) {
    const mismatch = eventMismatch(event, payload);
    if (mismatch) throw new Error(`fake: ${mismatch}`);
    for (const handler of [...(state.listeners.get(event) ?? [])]) handler({ event, payload });
  },
  listenerCount(event) {
    return state.listeners.get(knownEvent(event))?.size ?? 0;
  },
  drag(type, paths = []) {
    for (const handler of [...state.dropHandlers]) handler({ type, paths, position: { x: 10, y: 10 } });
  },
  dropHandlerCount() {
    return state.dropHandlers.size;
  },
  failDropSubscription(error) {
    state.dropSubscriptionError = error;
  },
};

function knownJob(job) {
  if (!tableJobs.has(job)) throw new Error(`fake: ${job} is no job of the back end (${JOB_CONTRACT_FILE})`);
  return job;
}

// The running jobs answered and waited for are checked against the back end's job table.
const jobChecks = {
  wait_for_job: { args: ({ job }) => knownJob(job) },
  get_running_jobs: { answer: (names) => names.forEach(knownJob) },
};

export const invoke = vi.fn(async (command, args = {}) => {
  if (!isKnownCommand(command)) throw unknownCommandText(command);
  const answer = state.commands.get(command) ?? libraryDefaults[command];
  if (!answer) throw `Command ${command} not found`;
  jobChecks[command]?.args?.(args);
  const result = await answer(args);
  jobChecks[command]?.answer?.(result);
  return result;
});

// Refuses an unknown name at once, not in the promise, so that the test fails where the page listens.
export function listen(event, handler) {
  if (!state.listeners.has(knownEvent(event))) state.listeners.set(event, new Set());
  const handlers = state.listeners.get(event);
  const entry = (message) => handler(message);
  handlers.add(entry);
  return Promise.resolve(() => handlers.delete(entry));
}

export async function onDragDrop(handler) {
  if (state.dropSubscriptionError !== null) throw state.dropSubscriptionError;
  const entry = (event) => handler(event);
  state.dropHandlers.add(entry);
  return () => state.dropHandlers.delete(entry);
}

export const useEvent = eventHook(listen);

export function openFileDialog(options = {}) {
  return invoke('plugin:dialog|open', { options });
}

export function saveFileDialog(options = {}) {
  return invoke('plugin:dialog|save', { options });
}

export function openExternal(path) {
  return invoke('plugin:shell|open', { path });
}
