// The only bridge between the interface and the back end: every command, event,
// dialog and drag-and-drop subscription goes through the shell's page API.
import { eventHook } from './subscription.js';

export const OUTSIDE_SHELL_ERROR = "Back-end Korvane indisponible : la page n'est pas ouverte dans l'application";

function pageApi() {
  const api = typeof window !== 'undefined' ? window.__KORVANE__ : undefined;
  if (!api) throw OUTSIDE_SHELL_ERROR;
  return api;
}

function callPageApi(method, ...args) {
  try {
    return Promise.resolve(pageApi()[method](...args));
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Invokes a back-end command; arguments are one object with camelCase keys. Modules use lib/commands.js. */
export function invoke(command, args = {}) {
  return callPageApi('invoke', command, args);
}

/** Listens to a back-end event; answers a promise of the stop function. */
export function listen(event, handler) {
  return callPageApi('listen', event, handler);
}

/** Subscribes to the window's file drag-and-drop events ("enter", "over", "drop", "leave"). */
export function onDragDrop(handler) {
  return callPageApi('onDragDropEvent', handler);
}

/** Hook: listens to `event` while the component is mounted; the latest handler is used. */
export const useEvent = eventHook(listen);

/** Native open dialog: null when cancelled, a path, or a list of paths with `multiple`. */
export function openFileDialog(options = {}) {
  return invoke('plugin:dialog|open', { options: Object.freeze({ ...options }) });
}

/** Native save dialog: null when cancelled, or the chosen path. */
export function saveFileDialog(options = {}) {
  return invoke('plugin:dialog|save', { options: Object.freeze({ ...options }) });
}

/** Opens a mail, telephone or web address with the system's default handler. */
export function openExternal(path) {
  return invoke('plugin:shell|open', { path });
}
