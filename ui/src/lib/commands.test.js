import { afterEach, describe, expect, it, vi } from 'vitest';
import * as commands from './commands.js';
import * as korvane from './korvane.js';
import { CONTRACT_FILE, pluginCommands, tableCommands } from '../test/commandContract.js';

// Commands of the table the page leaves alone; calling one from commands.js means taking it off this list.
const NOT_CALLED_BY_THE_PAGE = [
  'check_bios',
  'create_save_state',
  'fetch_metadata_for_game',
  'get_artwork_path',
  'get_game_sessions',
  'get_recent_games',
  'get_scan_status',
  'migrate_artwork_to_webp',
  'start_roms_watcher',
];

// Runs `send` against a recording page API; answers the one command it sent and its argument keys.
async function sentBy(send) {
  const api = { invoke: vi.fn(async () => null), listen: vi.fn(async () => () => {}), onDragDropEvent: vi.fn() };
  window.__KORVANE__ = api;
  await send();
  return api.invoke.mock.calls.map(([name, args]) => ({ name, keys: Object.keys(args).sort() }));
}

const callWithPlaceholders = (fn) => fn(...Array.from({ length: fn.length }, (_, i) => `argument ${i}`));

const commandCalls = Object.entries(commands);
// The page module's own plugin calls (dialogs, opener); `invoke` is the channel, hooks need a component.
const pluginCalls = Object.entries(korvane).filter(
  ([name, value]) => typeof value === 'function' && name !== 'invoke' && !name.startsWith('use'),
);

afterEach(() => {
  delete window.__KORVANE__;
});

describe(`the page's calls against ${CONTRACT_FILE}`, () => {
  it.each(commandCalls)('%s sends one command of the table with the keys the table reads', async (_, fn) => {
    const sent = await sentBy(() => callWithPlaceholders(fn));
    expect(sent).toHaveLength(1);
    const [{ name, keys }] = sent;
    expect(tableCommands.has(name), `${name} is not in the command table`).toBe(true);
    expect(keys, name).toEqual([...tableCommands.get(name)].sort());
  });

  it('calls every command of the table, but those it leaves alone', async () => {
    const called = new Set();
    for (const [, fn] of commandCalls)
      for (const { name } of await sentBy(() => callWithPlaceholders(fn))) called.add(name);
    const uncalled = [...tableCommands.keys()].filter((name) => !called.has(name));
    expect(uncalled.sort()).toEqual(NOT_CALLED_BY_THE_PAGE);
  });

  it('sends from its dialogs and opener only plugin commands the bridge serves, with their keys', async () => {
    const sent = [];
    for (const [, fn] of pluginCalls) sent.push(...(await sentBy(() => callWithPlaceholders(fn))));
    for (const { name, keys } of sent) {
      expect(pluginCommands.has(name), `${name} is not served by the bridge`).toBe(true);
      expect(keys, name).toEqual([...pluginCommands.get(name)].sort());
    }
    expect(sent.map(({ name }) => name).sort()).toEqual([
      'plugin:dialog|open',
      'plugin:dialog|save',
      'plugin:shell|open',
    ]);
  });
});
