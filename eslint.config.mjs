// ESLint's recommended rules over the dashboard page's scripts and the Node code that tests and
// measures it. ./dev lint runs it; so can `npx eslint .` here.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['build/', '.run/', 'third_party/', 'debian/missing-sources/', '**/node_modules/', 'e2e/test-results/'] },
  js.configs.recommended,
  {
    // Classic scripts joined into the page's script elements, sharing one scope: each file names
    // what it takes from the others in a /* global */ comment, and in an /* exported */ one what
    // the others or the markup's handlers take from it and it does not use itself.
    files: ['kelo_indexer_ui/page/scripts/**/*.js'],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser, bootstrap: 'readonly' },
    },
  },
  {
    files: ['kelo_indexer_ui/page/tests/**/*.mjs'],
    languageOptions: { globals: globals.node },
  },
  {
    // Node, handing functions to the browser (page.evaluate).
    files: ['e2e/**/*.js', 'bench/**/*.js', 'bench/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['bench/**/*.js'],
    languageOptions: { sourceType: 'commonjs' },
  },
  {
    files: ['e2e/**/*.js'],
    rules: {
      // A test names the fixtures it needs set up, such as the dialogs' recorder, whether or not
      // it reads them, and Playwright reads the names from the pattern, even an empty one.
      'no-unused-vars': ['error', { args: 'none', ignoreRestSiblings: true }],
      'no-empty-pattern': ['error', { allowObjectPatternsAsParameters: true }],
    },
  },
];
