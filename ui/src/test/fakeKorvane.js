// Scripted stand-in for the page module: tests answer commands, emit events and drag files.
//   vi.mock('../lib/korvane.js', () => import('../test/fakeKorvane.js'));
// Mocking the bridge covers lib/commands.js too: its functions call this `invoke`, so tests answer and
// inspect the same command names the back end knows. A name the back end does not know is refused.
import { vi } from 'vitest';
import { eventHook } from '../lib/subscription.js';
import { CONTRACT_FILE, isKnownCommand } from './commandContract.js';

export const OUTSIDE_SHELL_ERROR = 'fake: outside the shell';

const state = {
  commands: new Map(),
  listeners: new Map(),
  dropHandlers: new Set(),
  dropSubscriptionError: null,
};

const unknownCommandText = (command) => `fake: ${command} is no command of the back end (${CONTRACT_FILE})`;

function knownCommand(command) {
  if (!isKnownCommand(command)) throw new Error(unknownCommandText(command));
  return command;
}

export const backend = {
  /** Forgets every answer, listener and recorded call. */
  reset() {
    state.commands.clear();
    state.listeners.clear();
    state.dropHandlers.clear();
    state.dropSubscriptionError = null;
    invoke.mockClear();
  },
  /** `answer(args)` gives the command's result (a value or a promise); a throw rejects. */
  on(command, answer) {
    state.commands.set(knownCommand(command), answer);
  },
  /** A command that never answers; its resolve and reject are handed to `onCall`. */
  pending(command, onCall = () => {}) {
    state.commands.set(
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
    for (const handler of [...(state.listeners.get(event) ?? [])]) handler({ event, payload });
  },
  listenerCount(event) {
    return state.listeners.get(event)?.size ?? 0;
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

export const invoke = vi.fn(async (command, args = {}) => {
  if (!isKnownCommand(command)) throw unknownCommandText(command);
  const answer = state.commands.get(command);
  if (!answer) throw `Command ${command} not found`;
  return answer(args);
});

export async function listen(event, handler) {
  if (!state.listeners.has(event)) state.listeners.set(event, new Set());
  const handlers = state.listeners.get(event);
  const entry = (message) => handler(message);
  handlers.add(entry);
  return () => handlers.delete(entry);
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
