// What the back end answers, from tests/fixtures/commands.json (written by the back end's command table test):
// each command's name and the argument keys it reads, and the plugin commands the page bridge serves itself.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const CONTRACT_FILE = 'tests/fixtures/commands.json';

const contract = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../..', CONTRACT_FILE), 'utf8'),
);

const argumentKeys = (rows) => new Map(rows.map(({ name, args }) => [name, args]));

/** Command name → the argument keys the command table reads. */
export const tableCommands = argumentKeys(contract.commands);
/** Plugin command name → the argument keys the page bridge reads. */
export const pluginCommands = argumentKeys(contract.plugins);

/** Whether the back end or its bridge knows the command by this exact name. */
export const isKnownCommand = (name) => tableCommands.has(name) || pluginCommands.has(name);
