import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import {
  OUTSIDE_SHELL_ERROR,
  invoke,
  listen,
  onDragDrop,
  openExternal,
  openFileDialog,
  saveFileDialog,
  useEvent,
} from './korvane.js';

function installPageApi() {
  const listeners = new Map();
  const unlistened = [];
  const api = {
    invoke: vi.fn(async () => 'answer'),
    listen: vi.fn(async (event, handler) => {
      listeners.set(event, handler);
      return () => unlistened.push(event);
    }),
    onDragDropEvent: vi.fn(async () => () => {}),
  };
  window.__KORVANE__ = api;
  return { api, listeners, unlistened };
}

afterEach(() => {
  delete window.__KORVANE__;
});

describe('page module', () => {
  it('rejects every call with a clear text outside the shell', async () => {
    const calls = [
      () => invoke('get_settings'),
      () => listen('scan_progress', () => {}),
      () => onDragDrop(() => {}),
      () => openFileDialog(),
      () => saveFileDialog(),
      () => openExternal('https://example.org'),
    ];
    for (const call of calls) await expect(call()).rejects.toBe(OUTSIDE_SHELL_ERROR);
  });

  it('passes commands, plugin commands and their argument objects to the shell', async () => {
    const { api } = installPageApi();
    await expect(invoke('get_settings')).resolves.toBe('answer');
    await invoke('toggle_favorite', { gameId: 3 });
    await openFileDialog({ directory: true, multiple: false });
    await saveFileDialog();
    await openExternal('mailto:a@b');
    expect(api.invoke.mock.calls).toEqual([
      ['get_settings', {}],
      ['toggle_favorite', { gameId: 3 }],
      ['plugin:dialog|open', { options: { directory: true, multiple: false } }],
      ['plugin:dialog|save', { options: {} }],
      ['plugin:shell|open', { path: 'mailto:a@b' }],
    ]);
    expect(Object.isFrozen(api.invoke.mock.calls[2][1].options)).toBe(true);
  });

  it('passes a rejection of the shell through unchanged', async () => {
    const { api } = installPageApi();
    api.invoke.mockRejectedValueOnce('Aucun scan en cours');
    await expect(invoke('cancel_scan')).rejects.toBe('Aucun scan en cours');
  });
});

describe('useEvent', () => {
  function Listener({ onMessage }) {
    useEvent('scan_progress', onMessage);
    return null;
  }

  it('hands events to the latest handler and stops listening on unmount', async () => {
    const { listeners, unlistened } = installPageApi();
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Listener onMessage={first} />);
    await act(async () => {});
    view.rerender(<Listener onMessage={second} />);
    listeners.get('scan_progress')({ event: 'scan_progress', payload: { processed: 1 } });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ event: 'scan_progress', payload: { processed: 1 } });
    view.unmount();
    expect(unlistened).toEqual(['scan_progress']);
  });

  it('stops a subscription that is confirmed only after the unmount', async () => {
    const { api, unlistened } = installPageApi();
    let confirm;
    api.listen.mockImplementation(
      () =>
        new Promise((resolve) => {
          confirm = () => resolve(() => unlistened.push('late'));
        }),
    );
    const view = render(<Listener onMessage={() => {}} />);
    view.unmount();
    expect(unlistened).toEqual([]);
    await act(async () => confirm());
    expect(unlistened).toEqual(['late']);
  });
});
