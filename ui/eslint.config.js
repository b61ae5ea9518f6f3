// Lint rules for the page: ESLint's recommended JavaScript rules, React's, and the rules of hooks.
import js from '@eslint/js';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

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
              group: ['**/korvane.js'],
              importNames: ['invoke'],
              message: 'Call the back end through lib/commands.js.',
            },
          ],
        },
      ],
      'no-restricted-syntax': [
        'error',
        {
          selector: "MemberExpression[property.name='__KORVANE__']",
          message: 'Reach the shell through lib/korvane.js and the back end through lib/commands.js.',
        },
      ],
    },
  },
  { files: ['vite.config.js', 'eslint.config.js'], languageOptions: { globals: globals.node } },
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
