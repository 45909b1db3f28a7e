// Loads page scripts into a fresh context of their own, one after another as the page runs them.
// The page's scripts only declare (startup.js runs them), so a test calls their functions without a
// browser; what a function needs of the browser, the test hands in as `globals`.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const scripts = new URL('../scripts/', import.meta.url);

// Returns a function that evaluates an expression in the context, such as the name of a function.
export function loadScripts(files, globals = {}) {
  const context = vm.createContext({ ...globals });
  for (const file of files) {
    vm.runInContext(readFileSync(new URL(file, scripts), 'utf8'), context, { filename: file });
  }
  return (expression) => vm.runInContext(expression, context);
}

// A value made in the context as a plain value of this one, so that deepStrictEqual can compare it.
export const plain = (value) => JSON.parse(JSON.stringify(value));

// The page's address and the globals client.js reads when it loads.
export const pageGlobals = () => ({
  window: { BASE_PATH: '/admin/indexer' },
  location: { origin: 'http://127.0.0.1:8080', pathname: '/admin/indexer/', search: '', hash: '' },
  URLSearchParams,
});
