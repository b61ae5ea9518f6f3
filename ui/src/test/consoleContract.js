// The library consoles the back end knows, from tests/fixtures/consoles.json (checked against the back end's
// console table by its own test): each console's id, name and extensions, in the table's order.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const sharedConsoles = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/consoles.json'), 'utf8'),
).consoles;
