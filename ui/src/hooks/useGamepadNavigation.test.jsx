import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, renderHook } from '@testing-library/react';
import { libraryConsoles } from '../lib/consoles.js';
import { backend } from '../test/fakeKorvane.js';
import { useControllerStore } from '../stores/controllerStore.js';
import { useLibraryStore } from '../stores/libraryStore.js';
import {
  cycleConsoleFilter,
  findSpatialTarget,
  goBack,
  toggleFavoriteOfFocusedGame,
  useGamepadNavigation,
} from './useGamepadNavigation.js';

vi.mock('../lib/korvane.js', () => import('../test/fakeKorvane.js'));

const initialControllers = useControllerStore.getState();
const initialLibrary = useLibraryStore.getState();
const settled = () => act(async () => {});
const input = (action, button = 'South', value = 1) =>
  act(() => backend.emit('controller_input', { action, button, value }));

beforeEach(() => {
  backend.reset();
  backend.on('get_connected_controllers', () => []);
  useControllerStore.setState(initialControllers, true);
  useLibraryStore.setState(initialLibrary, true);
});

// jsdom has no layout: each element's box comes from data-box="left top width height"; an element
// inside [hidden] or marked data-fixed has no offset parent.
function stubLayout() {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function box() {
    const [left, top, width, height] = (this.dataset.box ?? '0 0 0 0').split(' ').map(Number);
    return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top };
  });
  vi.spyOn(HTMLElement.prototype, 'offsetParent', 'get').mockImplementation(function parent() {
    return this.closest('[hidden], [data-fixed]') ? null : document.body;
  });
}

// Boxes 10×10 around the centre (x, y).
const at = (x, y) => `${x - 5} ${y - 5} 10 10`;

describe('findSpatialTarget', () => {
  beforeEach(stubLayout);
  afterEach(() => {
    vi.restoreAllMocks();
    document.body.innerHTML = '';
    delete document.body.dataset.box;
  });

  function layout(html, focusId = 'origin') {
    document.body.innerHTML = html;
    document.getElementById(focusId)?.focus();
  }
  const target = (direction) => findSpatialTarget(direction)?.id ?? null;

  it.each([
    ['up', 'exactly 5 px above is in the dead zone', `<button id="near" data-box="${at(100, 95)}"></button>`, null],
    ['up', '6 px above is taken', `<button id="near" data-box="${at(100, 94)}"></button>`, 'near'],
    [
      'down',
      'far but straight beats near but across (130 < 140)',
      `<button id="across" data-box="${at(140, 120)}"></button><button id="straight" data-box="${at(110, 200)}"></button>`,
      'straight',
    ],
    [
      'right',
      'far but level beats near but lower (130 < 140)',
      `<button id="lower" data-box="${at(150, 130)}"></button><button id="level" data-box="${at(200, 110)}"></button>`,
      'level',
    ],
    [
      'left',
      'equal scores go to the first in the document',
      `<button id="first" data-box="${at(50, 90)}"></button><button id="second" data-box="${at(50, 110)}"></button>`,
      'first',
    ],
    ['down', 'nothing that way', `<button id="above" data-box="${at(100, 20)}"></button>`, null],
  ])('%s: %s', (direction, _, others, expected) => {
    layout(`<button id="origin" data-box="${at(100, 100)}"></button>${others}`);
    expect(target(direction)).toBe(expected);
  });

  it('never picks disabled, unfocusable, hidden, fixed or zero-width elements', () => {
    layout(`
      <button id="origin" data-box="${at(100, 100)}"></button>
      <button disabled data-box="${at(100, 110)}"></button>
      <div tabindex="-1" data-box="${at(100, 111)}"></div>
      <div hidden><button data-box="${at(100, 112)}"></button></div>
      <div data-fixed data-box="${at(100, 113)}" tabindex="0"></div>
      <a href="#" data-box="100 114 0 10"></a>
      <input disabled data-box="${at(100, 115)}" />
      <span data-box="${at(100, 116)}"></span>
      <select id="chosen" data-box="${at(100, 300)}"></select>
    `);
    expect(target('down')).toBe('chosen');
  });

  it('looks only inside the open modal dialog drawn on top', () => {
    layout(`
      <a id="behind" href="#" data-box="${at(100, 90)}"></a>
      <div aria-modal="true"><button id="under" data-box="${at(100, 80)}"></button></div>
      <div role="dialog" aria-modal="true">
        <button id="origin" data-box="${at(100, 100)}"></button>
        <button id="inside" data-box="${at(100, 200)}"></button>
      </div>
    `);
    expect([target('up'), target('down')]).toEqual([null, 'inside']);
  });

  it('passes over rows that a scroll container not holding the focus cuts away, not over those it shows', () => {
    // The list's rows scrolled up out of it lie over the port field above it.
    layout(`
      <input id="port" data-box="${at(100, 60)}" />
      <button id="origin" data-box="${at(100, 400)}"></button>
      <ul style="overflow: auto" data-box="100 100 200 200">
        <li><button id="cut-away" data-box="${at(100, 70)}"></button></li>
        <li><button id="shown" data-box="${at(100, 290)}"></button></li>
      </ul>
    `);
    expect(target('up')).toBe('shown');
    document.getElementById('shown').remove();
    expect(target('up')).toBe('port');
    // From inside the list, a row out of its view is the next one: the move scrolls it in.
    layout(
      `<ul style="overflow: auto" data-box="0 100 200 200">
         <li><button id="origin" data-box="${at(100, 250)}"></button></li>
         <li><button id="below" data-box="${at(100, 350)}"></button></li>
       </ul>`,
    );
    expect(target('down')).toBe('below');
  });

  it('keeps the focus inside an area at the edges it keeps, and lets it out at the others', () => {
    layout(`
      <nav><button id="side-bottom" data-box="${at(20, 500)}"></button><button id="side" data-box="${at(20, 300)}"></button></nav>
      <div data-pad-contain="down">
        <div id="origin" tabindex="0" data-box="${at(100, 300)}"></div>
      </div>
    `);
    expect([target('down'), target('left')]).toEqual([null, 'side']);
  });

  it.each([
    [
      'the start area',
      `<button id="side" data-box="${at(50, 50)}"></button>
       <main><input id="search" data-box="${at(400, 50)}" />
         <div data-pad-start><div hidden><button data-box="${at(300, 300)}"></button></div>
           <div id="first-card" tabindex="0" data-box="${at(300, 400)}"></div></div></main>`,
      'first-card',
    ],
    [
      'the main area',
      `<button id="side" data-box="${at(50, 500)}"></button><main><a id="first" href="#" data-box="${at(400, 100)}"></a></main>`,
      'first',
    ],
    [
      'the page',
      `<button disabled data-box="${at(400, 100)}"></button><button id="only" data-box="${at(400, 500)}"></button>`,
      'only',
    ],
    [
      'an open modal',
      `<main><button data-box="${at(400, 100)}"></button></main>
       <div aria-modal="true"><button id="in-dialog" data-box="${at(400, 300)}"></button></div>`,
      'in-dialog',
    ],
  ])('with nothing focused, goes to the first control of %s whatever the direction', (_, html, expected) => {
    layout(html, null);
    expect(document.activeElement).toBe(document.body);
    expect(['up', 'down', 'left', 'right'].map(target)).toEqual([expected, expected, expected, expected]);
  });
});

describe('pad actions', () => {
  beforeEach(stubLayout);
  afterEach(() => {
    vi.restoreAllMocks();
    document.body.innerHTML = '';
  });

  async function mountHook(handlers) {
    const hook = renderHook((props) => useGamepadNavigation(props), { initialProps: handlers });
    await settled();
    return hook;
  }

  it('moves focus along the arrows and scrolls the new control into view', async () => {
    await mountHook();
    const view = render(
      <div>
        <button data-box={at(100, 100)}>Un</button>
        <button data-box={at(300, 100)}>Deux</button>
        <button data-box={at(300, 300)}>Trois</button>
      </div>,
    );
    const [one, two, three] = view.getAllByRole('button');
    const scrolled = vi.fn();
    HTMLElement.prototype.scrollIntoView = scrolled;
    one.focus();
    input('navigation_right', 'DPadRight');
    expect(document.activeElement).toBe(two);
    input('navigation_down', 'Stick_navigation_down', -0.8);
    expect(document.activeElement).toBe(three);
    input('navigation_down', 'Stick_navigation_down');
    expect(document.activeElement).toBe(three);
    expect(scrolled).toHaveBeenCalledTimes(2);
    expect(scrolled).toHaveBeenCalledWith({ block: 'nearest', behavior: 'smooth' });
    delete HTMLElement.prototype.scrollIntoView;
  });

  it('scrolls the region around the focus, else the main area, by a move with no control that way', async () => {
    await mountHook();
    document.body.innerHTML = `
      <header><button id="back" data-box="${at(20, 20)}"></button></header>
      <main style="overflow: auto"><p>…</p></main>`;
    const main = document.querySelector('main');
    Object.defineProperties(main, { clientHeight: { value: 500 }, scrollHeight: { value: 1200 } });
    main.scrollBy = vi.fn();
    document.getElementById('back').focus();
    input('navigation_down', 'DPadDown');
    expect(main.scrollBy).toHaveBeenCalledWith({ top: 300, behavior: 'smooth' });
    // At its top, an up move has nothing to scroll.
    input('navigation_up', 'DPadUp');
    expect(main.scrollBy).toHaveBeenCalledTimes(1);
    expect(document.activeElement.id).toBe('back');
  });

  it("does nothing while a control waits for a pad press: the press is that control's", async () => {
    const onBack = vi.fn();
    await mountHook({ onBack });
    document.body.innerHTML = `<div data-pad-capturing><button id="role" data-box="${at(20, 20)}"></button>
      <button data-box="${at(20, 200)}"></button></div>`;
    document.getElementById('role').focus();
    input('navigation_down', 'DPadDown');
    input('action_back', 'East');
    expect(document.activeElement.id).toBe('role');
    expect(onBack).not.toHaveBeenCalled();
  });

  it('clicks the focused control on confirm, and nothing while only the body has focus', async () => {
    await mountHook();
    const clicked = vi.fn();
    const view = render(
      <div role="button" tabIndex={0} onClick={clicked}>
        Carte
      </div>,
    );
    input('action_confirm');
    expect(clicked).not.toHaveBeenCalled();
    view.getByRole('button').focus();
    input('action_confirm');
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it('brings focus left behind an open modal dialog into it before a move or a click', async () => {
    await mountHook();
    const behind = vi.fn();
    const inside = vi.fn();
    const view = render(
      <div>
        <button data-box={at(100, 50)} onClick={behind}>
          Retour
        </button>
        <div role="dialog" aria-modal="true">
          <button data-box={at(100, 100)}>Fermer</button>
          <button data-box={at(100, 150)} data-autofocus onClick={inside}>
            Confirmer
          </button>
        </div>
      </div>,
    );
    const confirm = view.getByRole('button', { name: 'Confirmer' });
    for (const action of ['action_confirm', 'navigation_up']) {
      view.getByRole('button', { name: 'Retour' }).focus();
      input(action);
      expect(document.activeElement).toBe(confirm);
    }
    input('navigation_up');
    input('navigation_up');
    expect(document.activeElement).toHaveTextContent('Fermer');
    expect(behind).not.toHaveBeenCalled();
  });

  it('turns back into a bubbling Escape that window listeners hear', async () => {
    await mountHook();
    const heard = vi.fn();
    window.addEventListener('keydown', heard);
    input('action_back', 'East');
    window.removeEventListener('keydown', heard);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(heard.mock.calls[0][0].key).toBe('Escape');
  });

  it.each([
    ['navigation_left', 'onNavigate', ['left']],
    ['action_confirm', 'onConfirm', []],
    ['action_back', 'onBack', []],
    ['action_favorite', 'onFavorite', []],
    ['action_secondary', 'onSecondary', []],
    ['action_menu', 'onMenu', []],
    ['filter_next', 'onFilterNext', []],
    ['filter_prev', 'onFilterPrev', []],
    ['overlay_toggle', 'onOverlayToggle', []],
  ])('%s calls %s of the latest handlers instead of acting itself', async (action, name, args) => {
    const stale = vi.fn();
    const hook = await mountHook({ [name]: stale });
    const latest = vi.fn();
    hook.rerender({ [name]: latest });
    const escapes = vi.fn();
    window.addEventListener('keydown', escapes);
    input(action);
    window.removeEventListener('keydown', escapes);
    expect(stale).not.toHaveBeenCalled();
    expect(latest).toHaveBeenCalledWith(...args);
    expect(escapes).not.toHaveBeenCalled();
    expect(backend.listenerCount('controller_input')).toBe(1);
  });

  it('ignores every press while the window does not have focus', async () => {
    const onFilterNext = vi.fn();
    await mountHook({ onFilterNext });
    const clicked = vi.fn();
    const view = render(
      <div>
        <button data-box={at(100, 100)} onClick={clicked}>
          Un
        </button>
        <button data-box={at(300, 100)}>Deux</button>
      </div>,
    );
    const [one, two] = view.getAllByRole('button');
    one.focus();
    const unfocused = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    for (const action of ['action_confirm', 'navigation_right', 'filter_next']) input(action);
    expect([clicked.mock.calls.length, document.activeElement, onFilterNext.mock.calls.length]).toEqual([0, one, 0]);
    unfocused.mockReturnValue(true);
    input('navigation_right');
    expect(document.activeElement).toBe(two);
  });

  it('changes a focused drop-down to its next option on confirm, wrapping round', async () => {
    await mountHook();
    const changed = vi.fn();
    const view = render(
      <select aria-label="Shader" defaultValue="crt" onChange={(event) => changed(event.target.value)}>
        <option value="none">Aucun</option>
        <option value="crt">CRT</option>
        <option value="off" disabled>
          Off
        </option>
        <option value="pixel-perfect">Pixel Perfect</option>
      </select>,
    );
    view.getByRole('combobox').focus();
    input('action_confirm');
    input('action_confirm');
    expect(changed.mock.calls).toEqual([['pixel-perfect'], ['none']]);
  });

  it('ignores unknown actions and actions without a handler', async () => {
    await mountHook({});
    for (const action of ['jump', 'filter_next', 'action_favorite', 'overlay_toggle', undefined]) input(action);
    expect(useLibraryStore.getState().selectedConsole).toBe('all');
  });

  it('stops listening when it goes away, also when a subscription is confirmed later', async () => {
    const hook = await mountHook();
    expect(['controller_input', 'controller_connected', 'controller_disconnected'].map(backend.listenerCount)).toEqual([
      1, 1, 1,
    ]);
    hook.unmount();
    expect(['controller_input', 'controller_connected', 'controller_disconnected'].map(backend.listenerCount)).toEqual([
      0, 0, 0,
    ]);
    const early = renderHook(() => useGamepadNavigation());
    early.unmount();
    await settled();
    expect(backend.listenerCount('controller_input')).toBe(0);
  });
});

describe('back and favourite buttons', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it("goes back by the screen's own back control, and by Escape with a dialog open or without such a control", () => {
    const escapes = vi.fn();
    window.addEventListener('keydown', escapes);
    document.body.innerHTML = '<button data-pad-back>Retour</button>';
    const back = vi.fn();
    document.querySelector('[data-pad-back]').addEventListener('click', back);
    goBack();
    expect([back.mock.calls.length, escapes.mock.calls.length]).toEqual([1, 0]);
    document.body.insertAdjacentHTML('beforeend', '<div aria-modal="true"><button>Fermer</button></div>');
    goBack();
    expect([back.mock.calls.length, escapes.mock.calls.length]).toEqual([1, 1]);
    document.body.innerHTML = '';
    goBack();
    expect(escapes).toHaveBeenCalledTimes(2);
    expect(escapes.mock.calls[1][0].key).toBe('Escape');
    window.removeEventListener('keydown', escapes);
  });

  it('marks the game whose card or panel has focus, else the game open in the panel, else none', () => {
    const toggleFavorite = vi.fn();
    useLibraryStore.setState({ selectedGame: { id: 3 }, toggleFavorite });
    document.body.innerHTML = `
      <div role="button" tabindex="0" data-game-id="12"></div>
      <aside data-game-id="3"><button id="play"></button></aside>
      <input id="search" />`;
    document.querySelector('[data-game-id="12"]').focus();
    toggleFavoriteOfFocusedGame();
    document.getElementById('play').focus();
    toggleFavoriteOfFocusedGame();
    document.getElementById('search').focus();
    toggleFavoriteOfFocusedGame();
    useLibraryStore.setState({ selectedGame: null });
    toggleFavoriteOfFocusedGame();
    expect(toggleFavorite.mock.calls).toEqual([[12], [3], [3]]);
  });
});

describe('pads coming and going', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-01T10:00:00Z'));
  });
  afterEach(() => vi.useRealTimers());

  const store = () => useControllerStore.getState();
  const connect = (guid, name, type) =>
    act(() => backend.emit('controller_connected', { guid, name, controller_type: type }));
  const disconnect = (guid) => act(() => backend.emit('controller_disconnected', { guid }));
  async function mountHook() {
    renderHook(() => useGamepadNavigation());
    await act(() => vi.advanceTimersByTimeAsync(0));
  }

  it('records pads and gives each notice 3 s of its own', async () => {
    await mountHook();
    const start = Date.now();
    connect('g1', 'Xbox Wireless Controller', 'xbox');
    await act(() => vi.advanceTimersByTimeAsync(600));
    connect('g2', 'DualSense', 'playstation');
    expect(store().controllers).toEqual([
      { guid: 'g1', name: 'Xbox Wireless Controller', controllerType: 'xbox' },
      { guid: 'g2', name: 'DualSense', controllerType: 'playstation' },
    ]);
    expect(store().notifications).toEqual([
      { id: `connect-g1-${start}`, type: 'connected', name: 'Xbox Wireless Controller', controllerType: 'xbox' },
      { id: `connect-g2-${start + 600}`, type: 'connected', name: 'DualSense', controllerType: 'playstation' },
    ]);
    await act(() => vi.advanceTimersByTimeAsync(2400));
    expect(store().notifications.map(({ id }) => id)).toEqual([`connect-g2-${start + 600}`]);
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(store().notifications).toEqual([]);
  });

  it.each([
    ['a known pad', 'g1', { name: '8BitDo Pro 2', controllerType: '8bitdo' }, []],
    ['a pad never announced', 'ghost', { name: 'Manette', controllerType: 'generic' }, ['g1']],
  ])('a disconnect of %s names it in the notice', async (_, guid, named, left) => {
    await mountHook();
    connect('g1', '8BitDo Pro 2', '8bitdo');
    disconnect(guid);
    expect(store().controllers.map((pad) => pad.guid)).toEqual(left);
    expect(store().notifications.at(-1)).toEqual({
      id: `disconnect-${guid}-${Date.now()}`,
      type: 'disconnected',
      ...named,
    });
  });

  it('takes in the pads the back end already had, without notices', async () => {
    backend.on('get_connected_controllers', () => [
      { guid: 'early', name: 'Pro Controller', controller_type: 'switch' },
    ]);
    await mountHook();
    expect(store().controllers).toEqual([{ guid: 'early', name: 'Pro Controller', controllerType: 'switch' }]);
    expect(store().activeType).toBe('switch');
    expect(store().notifications).toEqual([]);
  });

  it('asks for the pads present only once it listens, leaving out one that went away meanwhile', async () => {
    let listenersWhenAsked;
    let answer;
    backend.pending('get_connected_controllers', ({ resolve }) => {
      listenersWhenAsked = ['controller_input', 'controller_connected', 'controller_disconnected'].map(
        backend.listenerCount,
      );
      answer = resolve;
    });
    await mountHook();
    expect(listenersWhenAsked).toEqual([1, 1, 1]);
    connect('late', 'DualSense', 'playstation');
    disconnect('gone');
    await act(async () =>
      answer([
        { guid: 'early', name: 'Pro Controller', controller_type: 'switch' },
        { guid: 'gone', name: 'Arcade Stick', controller_type: 'generic' },
        { guid: 'late', name: 'DualSense', controller_type: 'playstation' },
      ]),
    );
    expect(store().controllers.map((pad) => pad.guid)).toEqual(['early', 'late']);
    expect(store().activeType).toBe('playstation');
  });

  it('logs a failed look-up of the pads already connected', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.reset();
    await mountHook();
    expect(log).toHaveBeenCalledWith('Erreur chargement manettes :', 'Command get_connected_controllers not found');
    log.mockRestore();
  });
});

describe('console filter cycling', () => {
  const [first, second, third] = libraryConsoles.map(({ id }) => id);
  const last = libraryConsoles.at(-1).id;
  it.each([
    [last, 1, 'all'],
    ['all', -1, last],
    [first, 1, second],
    [third, -1, second],
  ])('from %s by %i selects %s', (from, step, expected) => {
    useLibraryStore.setState({ selectedConsole: from });
    cycleConsoleFilter(step);
    expect(useLibraryStore.getState().selectedConsole).toBe(expected);
  });
});
