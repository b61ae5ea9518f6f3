import { afterEach, describe, expect, it } from 'vitest';
import { backend, invoke, listen } from './fakeKorvane.js';

afterEach(() => backend.reset());

describe('fake back end', () => {
  it.each([
    ['answer', () => backend.on('get_al_games', () => [])],
    ['leave pending', () => backend.pending('get_al_games')],
    ['count the calls of', () => backend.calls('get_al_games')],
  ])('refuses to %s a command the back end does not know', (_, use) => {
    expect(use).toThrow('fake: get_al_games is no command of the back end (tests/fixtures/commands.json)');
  });

  it('rejects a call by a name the back end does not know, and answers the names it knows', async () => {
    backend.on('get_all_games', () => []);
    backend.on('plugin:dialog|open', () => null);
    await expect(invoke('get_al_games')).rejects.toBe(
      'fake: get_al_games is no command of the back end (tests/fixtures/commands.json)',
    );
    await expect(invoke('get_all_games')).resolves.toEqual([]);
    await expect(invoke('plugin:dialog|open', { options: {} })).resolves.toBeNull();
    await expect(invoke('get_settings')).rejects.toBe('Command get_settings not found');
  });

  it('refuses a job the back end does not run, waited for or answered as running', async () => {
    const refusal = 'fake: exporting is no job of the back end (tests/fixtures/jobs.json)';
    backend.on('wait_for_job', () => true);
    await expect(invoke('wait_for_job', { job: 'exporting' })).rejects.toThrow(refusal);
    await expect(invoke('wait_for_job', { job: 'library_export' })).resolves.toBe(true);
    backend.on('get_running_jobs', () => ['scan', 'exporting']);
    await expect(invoke('get_running_jobs')).rejects.toThrow(refusal);
  });

  it.each([
    ['listen to', () => listen('scan_progres', () => {}), 'scan_progres is no event of the back end'],
    ['count the listeners of', () => backend.listenerCount('scan_progres'), 'scan_progres is no event of the back end'],
    ['send', () => backend.emit('scan_progres', {}), 'scan_progres is no event of the back end'],
    [
      'send with a key of another event',
      () => backend.emit('artwork_progress', { current_game: 'A', enriched: 0, processed: 1, total: 2 }),
      'artwork_progress carries ["current_game","found","processed","total"], not ["current_game","enriched","processed","total"]',
    ],
    [
      'send without a key',
      () => backend.emit('library_import_progress', { processed: 1, total: 2 }),
      'library_import_progress carries ["run","processed","total"], not ["processed","total"]',
    ],
    [
      'send without a payload',
      () => backend.emit('controller_disconnected'),
      'controller_disconnected carries ["guid"], not []',
    ],
  ])('refuses to %s an event the back end does not send', (_, use, text) => {
    expect(use).toThrow(`fake: ${text} (tests/fixtures/events.json)`);
  });

  it('delivers an event of the table, keys in any order, to its listeners until they stop', async () => {
    const received = [];
    const stop = await listen('controller_input', ({ payload }) => received.push(payload));
    backend.emit('controller_input', { value: 1, button: 'South', action: 'action_confirm' });
    stop();
    backend.emit('controller_input', { action: 'action_back', button: 'East', value: 1 });
    expect(received).toEqual([{ value: 1, button: 'South', action: 'action_confirm' }]);
    expect(backend.listenerCount('controller_input')).toBe(0);
  });
});
