import { useEffect } from 'react';
import { listen } from '../lib/korvane.js';
import * as commands from '../lib/commands.js';
import { subscription } from '../lib/subscription.js';
import { useControllerStore } from '../stores/controllerStore.js';
import { consoleFilters, useLibraryStore } from '../stores/libraryStore.js';
import { FOCUSABLE, pullFocusIntoModal, topModal } from './modalFocus.js';
import { useLatest } from './useLatest.js';

export const NOTICE_DURATION_MS = 3000;
const DEAD_ZONE_PX = 5;

const directions = {
  up: { accepts: (dx, dy) => dy < -DEAD_ZONE_PX, score: (dx, dy) => 3 * Math.abs(dx) + Math.abs(dy) },
  down: { accepts: (dx, dy) => dy > DEAD_ZONE_PX, score: (dx, dy) => 3 * Math.abs(dx) + Math.abs(dy) },
  left: { accepts: (dx) => dx < -DEAD_ZONE_PX, score: (dx, dy) => Math.abs(dx) + 3 * Math.abs(dy) },
  right: { accepts: (dx) => dx > DEAD_ZONE_PX, score: (dx, dy) => Math.abs(dx) + 3 * Math.abs(dy) },
};

const navigationDirections = {
  navigation_up: 'up',
  navigation_down: 'down',
  navigation_left: 'left',
  navigation_right: 'right',
};

// Actions that only reach the handler of the same name.
const callbackActions = {
  filter_next: 'onFilterNext',
  filter_prev: 'onFilterPrev',
  action_favorite: 'onFavorite',
  action_secondary: 'onSecondary',
  action_menu: 'onMenu',
  overlay_toggle: 'onOverlayToggle',
};

function centreOf(element) {
  const box = element.getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2, width: box.width };
}

const isDrawn = (element) => element.offsetParent !== null && centreOf(element).width > 0;

/**
 * Where a move goes when nothing has focus: the first control of the screen's start area (marked
 * data-pad-start, such as the game grid), else of its main area, else of the page; inside an open modal, its
 * first control.
 */
function startControl() {
  const modal = topModal();
  const areas = modal
    ? [modal]
    : [document.querySelector('[data-pad-start]'), document.querySelector('main'), document];
  for (const area of areas) {
    const control = area && [...area.querySelectorAll(FOCUSABLE)].find(isDrawn);
    if (control) return control;
  }
  return null;
}

const clips = (element) => /auto|scroll|hidden|clip/.test(getComputedStyle(element).overflow);

function centreInside(element, box) {
  const { x, y } = centreOf(element);
  const bounds = box.getBoundingClientRect();
  return x >= bounds.left && x <= bounds.right && y >= bounds.top && y <= bounds.bottom;
}

/**
 * Whether a move from `origin` may land on `candidate`: not when a scroll container that does not hold the
 * focus cuts it away (a list's rows scrolled out of it lie over the fields around it). Within the container
 * that holds the focus, a row out of view is a target: the move scrolls it in.
 */
function reachableFrom(origin, candidate) {
  for (let box = candidate.parentElement; box && box !== document.body; box = box.parentElement) {
    if (box.contains(origin)) return true;
    if (clips(box) && !centreInside(candidate, box)) return false;
  }
  return true;
}

/**
 * Where moves from `origin` in `direction` look: the open modal; else the area that keeps the focus at that edge
 * (marked data-pad-contain with the directions, such as the game grid for down); else the page.
 */
function scopeOf(origin, direction) {
  const modal = topModal();
  if (modal) return modal;
  const keeper = origin.closest('[data-pad-contain]');
  return keeper?.dataset.padContain.split(' ').includes(direction) ? keeper : document;
}

/**
 * The focusable element nearest to the focused one in `direction`, or null; only inside an open modal. With
 * nothing focused, the screen's first control whatever the direction.
 */
export function findSpatialTarget(direction) {
  const origin = document.activeElement;
  const rule = directions[direction];
  if (!rule) return null;
  if (!origin || origin === document.body) return startControl();
  const from = centreOf(origin);
  let best = null;
  let bestScore = Infinity;
  for (const candidate of scopeOf(origin, direction).querySelectorAll(FOCUSABLE)) {
    if (candidate === origin || !isDrawn(candidate)) continue;
    const to = centreOf(candidate);
    const dx = to.x - from.x;
    const dy = to.y - from.y;
    if (!rule.accepts(dx, dy)) continue;
    const score = rule.score(dx, dy);
    if (score < bestScore && reachableFrom(origin, candidate)) {
      best = candidate;
      bestScore = score;
    }
  }
  return best;
}

const SCROLL_STEP = 0.6;

const canScroll = (element, step) =>
  clips(element) &&
  (step > 0 ? element.scrollTop + element.clientHeight < element.scrollHeight - 1 : element.scrollTop > 0);

function scrollableAround(element, step) {
  for (let box = element; box && box !== document.body; box = box.parentElement) if (canScroll(box, step)) return box;
  return null;
}

// An up or down move with no control to go to brings the next lines on screen: it scrolls the nearest region
// around the focus that can scroll that way, else the screen's main area or one around it.
function scrollWithoutTarget(step) {
  const origin = document.activeElement;
  const main = document.querySelector('main');
  const region =
    (origin && origin !== document.body ? scrollableAround(origin, step) : null) ??
    (main ? scrollableAround(main, step) : null);
  region?.scrollBy({ top: step * SCROLL_STEP * region.clientHeight, behavior: 'smooth' });
}

function moveFocus(direction) {
  const target = findSpatialTarget(direction);
  if (!target) {
    if (direction === 'up' || direction === 'down') scrollWithoutTarget(direction === 'down' ? 1 : -1);
    return;
  }
  // A pad move shows the focus ring even when a pointer click came before.
  target.focus({ focusVisible: true });
  target.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
}

// A native drop-down cannot be opened from the pad: confirm steps to its next option, wrapping round.
function stepSelect(select) {
  const options = [...select.options].filter((option) => !option.disabled);
  if (options.length < 2) return;
  const next = options[(options.indexOf(select.selectedOptions[0]) + 1) % options.length];
  select.value = next.value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

function clickFocused() {
  const focused = document.activeElement;
  if (!focused || focused === document.body) return;
  if (focused instanceof HTMLSelectElement) stepSelect(focused);
  else focused.click();
}

// As a key press does: from the focused element, and a layer that takes it can keep the others from it.
function dispatchEscape() {
  const target = document.activeElement ?? document;
  target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
}

function handleAction(action, handlers) {
  // A control waiting for a pad press (the mapping editor's) takes the press whole.
  if (document.querySelector('[data-pad-capturing]')) return;
  const direction = navigationDirections[action];
  const movesFocus = direction !== undefined || action === 'action_confirm';
  if (movesFocus && pullFocusIntoModal()) return;
  if (direction) {
    if (handlers.onNavigate) handlers.onNavigate(direction);
    else moveFocus(direction);
  } else if (action === 'action_confirm') {
    if (handlers.onConfirm) handlers.onConfirm();
    else clickFocused();
  } else if (action === 'action_back') {
    if (handlers.onBack) handlers.onBack();
    else dispatchEscape();
  } else if (Object.hasOwn(callbackActions, action)) {
    handlers[callbackActions[action]]?.();
  }
}

function notify(type, guid, name, controllerType) {
  const prefix = type === 'connected' ? 'connect-' : 'disconnect-';
  const id = `${prefix}${guid}-${Date.now()}`;
  const store = useControllerStore.getState();
  store.addNotification({ id, type, name, controllerType });
  setTimeout(() => useControllerStore.getState().removeNotification(id), NOTICE_DURATION_MS);
}

function padRecord({ guid, name, controller_type }) {
  return { guid, name, controllerType: controller_type };
}

function onConnected({ payload }) {
  const pad = padRecord(payload);
  useControllerStore.getState().addController(pad);
  notify('connected', pad.guid, pad.name, pad.controllerType);
}

function onDisconnected({ payload }) {
  const store = useControllerStore.getState();
  const pad = store.controllers.find((known) => known.guid === payload.guid);
  store.removeController(payload.guid);
  notify('disconnected', payload.guid, pad?.name ?? 'Manette', pad?.controllerType ?? 'generic');
}

// Pads announced at the back end's start may have been announced before the page listened, so once
// listening, the page asks for the pads present; one that went away meanwhile is left out.
function seedConnectedPads(goneSince) {
  commands.getConnectedControllers().then(
    (pads) =>
      useControllerStore
        .getState()
        .seedControllers((Array.isArray(pads) ? pads : []).map(padRecord).filter((pad) => !goneSince.has(pad.guid))),
    (error) => console.error('Erreur chargement manettes :', error),
  );
}

/**
 * Turns pad actions into focus moves, clicks, Escape presses or the given callbacks. Presses count only
 * while the window has focus, so a press meant for a game's window does nothing here.
 */
export function useGamepadNavigation(handlers = {}) {
  const latest = useLatest(handlers);
  useEffect(() => {
    let live = true;
    const gone = new Set();
    const listening = [
      listen('controller_input', ({ payload }) => {
        if (document.hasFocus()) handleAction(payload?.action, latest.current ?? {});
      }),
      listen('controller_connected', (message) => {
        gone.delete(message.payload.guid);
        onConnected(message);
      }),
      listen('controller_disconnected', (message) => {
        gone.add(message.payload.guid);
        onDisconnected(message);
      }),
    ];
    const stops = listening.map((confirmed) => subscription(() => confirmed));
    Promise.allSettled(listening).then(() => {
      if (live) seedConnectedPads(gone);
    });
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
  }, [latest]);
}

/**
 * The pad's "back" on a screen that offers it: Escape while a modal dialog is open; otherwise the screen's own
 * back control (marked data-pad-back) when it has one; otherwise Escape, which closes the library's panel and
 * layers.
 */
export function goBack() {
  const backControl = topModal() ? null : document.querySelector('[data-pad-back]');
  if (backControl) backControl.click();
  else dispatchEscape();
}

/** The pad's "favourite" on the library: the game whose card or panel has focus, else the game open in the panel. */
export function toggleFavoriteOfFocusedGame() {
  const { selectedGame, toggleFavorite } = useLibraryStore.getState();
  const focused = document.activeElement?.closest('[data-game-id]');
  const id = focused ? Number(focused.dataset.gameId) : selectedGame?.id;
  if (id !== undefined) toggleFavorite(id);
}

/** Selects the console filter `step` places after (or before) the current one, wrapping round. */
export function cycleConsoleFilter(step) {
  const { selectedConsole, filterByConsole } = useLibraryStore.getState();
  const count = consoleFilters.length;
  const index = consoleFilters.findIndex(({ id }) => id === selectedConsole);
  filterByConsole(consoleFilters[(((index + step) % count) + count) % count].id);
}
