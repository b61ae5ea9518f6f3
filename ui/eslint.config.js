// Lint rules for the page: ESLint's recommended JavaScript rules, React's, and the rules of hooks.
import js from '@eslint/js';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import korvane from './eslint.rules.js';

export default [
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  { ...react.configs.flat.recommended, files: ['**/*.{js,jsx}'] },
  { ...react.configs.flat['jsx-runtime'], files: ['**/*.{js,jsx}'] },
  {
    files: ['**/*.{js,jsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    settings: { react: { version: 'detect' } },
    rules: {
      ...reactHooks.configs.recommended.rules,
      // Components take plain props; there are no prop-type declarations.
      'react/prop-types': 'off',
    },
  },
  // Back-end calls go through lib/commands.js, whose names and keys a test checks against the command table.
  {
    files: ['src/**/*.{js,jsx}'],
    ignores: ['src/lib/commands.js', 'src/lib/commands.test.js', 'src/lib/korvane.js', 'src/lib/korvane.test.jsx'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: '(^|/)korvane(\\.js)?$',
              importNames: ['invoke'],
              message: 'Call the back end through lib/commands.js.',
            },
          ],
        },
      ],
      'no-restricted-syntax': [
        'error',
        // The shell's page objects, by any spelling: window.__KORVANE__, window['__KORVANE__'], { __KORVANE__ } …
        ...[
          'Identifier[name=/^__KORVANE\\w*__$/]',
          'Literal[value=/^__KORVANE\\w*__$/]',
          'TemplateElement[value.cooked=/^__KORVANE\\w*__$/]',
        ].map((selector) => ({
          selector,
          message: 'Reach the shell through lib/korvane.js and the back end through lib/commands.js.',
        })),
        // A module loaded later is still named in plain text, and the bridge is imported like any module.
        {
          selector: "ImportExpression[source.type!='Literal']",
          message: 'Name the imported module in a plain string.',
        },
        {
          selector: 'ImportExpression[source.value=/(^|\\/)korvane(\\.js)?$/]',
          message: 'Import lib/korvane.js statically; call the back end through lib/commands.js.',
        },
      ],
    },
  },
  // A screen's folder is its own: what two screens share lives in components/ or lib/.
  {
    files: ['src/pages/**/*.{js,jsx}'],
    plugins: { korvane },
    rules: { 'korvane/no-imports-across-pages': 'error' },
  },
  { files: ['vite.config.js', 'eslint.config.js', 'eslint.rules.js'], languageOptions: { globals: globals.node } },
  // The end-to-end scripts run under Node; `npm run lint` lints them from the project's root with this file.
  { files: ['e2e/**/*.mjs'], languageOptions: { globals: globals.node } },
  // The page script the shell injects (linted from the project's root too): it defines the page API itself, and
  // the shell puts the bridge's token in place of `__TOKEN__`.
  {
    files: ['src/shell/page_script.js'],
    languageOptions: { globals: { ...globals.browser, __TOKEN__: 'readonly' } },
    rules: { 'no-restricted-syntax': 'off' },
  },
];
