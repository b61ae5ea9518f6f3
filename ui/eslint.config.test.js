import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const eslint = new ESLint({ cwd: import.meta.dirname });

const problemsOf = async (code, filePath) =>
  (await eslint.lintText(code, { filePath }))[0].messages.map(({ ruleId }) => ruleId);

describe('lint', () => {
  it.each([
    [
      'src/pages/library/Page.jsx',
      "import { invoke } from '../../lib/korvane.js';\ninvoke('x');\n",
      ['no-restricted-imports'],
    ],
    [
      'src/hooks/useX.js',
      "import * as korvane from '../lib/korvane.js';\nkorvane.invoke('x');\n",
      ['no-restricted-imports'],
    ],
    ['src/stores/x.js', "window.__KORVANE__.invoke('x');\n", ['no-restricted-syntax']],
    ['src/pages/library/Page.jsx', "import { openFileDialog } from '../../lib/korvane.js';\nopenFileDialog();\n", []],
    ['src/lib/commands.js', "import { invoke } from './korvane.js';\ninvoke('x');\n", []],
  ])('in %s, %j gives %j', async (filePath, code, problems) => {
    expect(await problemsOf(code, filePath)).toEqual(problems);
  });
});
