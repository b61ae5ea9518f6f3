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
    ['src/hooks/useX.js', "import { invoke as call } from '../lib/korvane';\ncall('x');\n", ['no-restricted-imports']],
    ['src/stores/x.js', "export { invoke } from '../lib/korvane.js';\n", ['no-restricted-imports']],
    ['src/stores/x.js', "export * from '../lib/korvane.js';\n", ['no-restricted-imports']],
    ['src/stores/x.js', "window.__KORVANE__.invoke('x');\n", ['no-restricted-syntax']],
    ['src/stores/x.js', "window['__KORVANE__'].invoke('x');\n", ['no-restricted-syntax']],
    ['src/stores/x.js', 'window[`__KORVANE__`].invoke(`x`);\n', ['no-restricted-syntax']],
    ['src/stores/x.js', "const { __KORVANE__: api } = window;\napi.invoke('x');\n", ['no-restricted-syntax']],
    ['src/stores/x.js', "__KORVANE__.invoke('x');\n", ['no-restricted-syntax', 'no-undef']],
    ['src/stores/x.js', "window.__KORVANE_IPC__.event('x', {});\n", ['no-restricted-syntax']],
    [
      'src/stores/x.js',
      "export const call = async () => (await import('../lib/korvane.js')).invoke('x');\n",
      ['no-restricted-syntax'],
    ],
    [
      'src/stores/x.js',
      "export const call = async () => (await import('../lib/korvane')).invoke('x');\n",
      ['no-restricted-syntax'],
    ],
    [
      'src/stores/x.js',
      "const lib = '../lib/korvane.js';\nexport const call = async () => (await import(lib)).invoke('x');\n",
      ['no-restricted-syntax'],
    ],
    ['src/stores/x.js', "export const load = () => import('./other.js');\n", []],
    ['src/stores/x.test.js', "vi.mock('../lib/korvane.js', () => import('../test/fakeKorvane.js'));\n", ['no-undef']],
    ['src/pages/library/Page.jsx', "import { openFileDialog } from '../../lib/korvane.js';\nopenFileDialog();\n", []],
    ['src/lib/commands.js', "import { invoke } from './korvane.js';\ninvoke('x');\n", []],
    // A screen's folder imports nothing from another's; the route table and the shared folders import them all.
    [
      'src/pages/library/Page.jsx',
      "import { HostGamePage } from '../multiplayer/HostGamePage.jsx';\nexport const A = HostGamePage;\n",
      ['korvane/no-imports-across-pages'],
    ],
    [
      'src/pages/library/Page.test.jsx',
      "import { StatsPage } from '../../pages/stats/StatsPage.jsx';\nexport const A = StatsPage;\n",
      ['korvane/no-imports-across-pages'],
    ],
    [
      'src/pages/library/Page.jsx',
      "export * from '../settings/settingsText.js';\n",
      ['korvane/no-imports-across-pages'],
    ],
    [
      'src/pages/library/Page.jsx',
      "export const load = () => import('../stats/StatsPage.jsx');\n",
      ['korvane/no-imports-across-pages'],
    ],
    [
      'src/pages/library/Page.jsx',
      "import { GameCard } from './GameCard.jsx';\nimport { routes } from '../../routes.jsx';\nimport { Toast } from '../../components/Toast.jsx';\nexport const A = [GameCard, routes, Toast];\n",
      [],
    ],
    [
      'src/pages/busyScreens.test.jsx',
      "import { StatsPage } from './stats/StatsPage.jsx';\nexport const A = StatsPage;\n",
      [],
    ],
    ['src/routes.jsx', "import { StatsPage } from './pages/stats/StatsPage.jsx';\nexport const A = StatsPage;\n", []],
  ])('in %s, %j gives %j', async (filePath, code, problems) => {
    expect(await problemsOf(code, filePath)).toEqual(problems);
  });
});
