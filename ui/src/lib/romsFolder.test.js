import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { parseRomsFolders } from './romsFolder.js';

// The same table drives the back end's reader.
const { cases } = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/roms_folder_cases.json'), 'utf8'),
);

describe('parseRomsFolders', () => {
  it.each(cases)('reads $value', ({ value, folders }) => {
    expect(parseRomsFolders(value)).toEqual(folders);
  });
});
