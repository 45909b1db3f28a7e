// The recent queries kept in the browser's storage, which any page of the origin may have written.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, pageGlobals, plain } from './load-scripts.mjs';

function pageWithStorage(localStorage) {
  const page = loadScripts(['client.js', 'format.js', 'state.js', 'clipboard.js', 'hit-table.js', 'query.js', 'query-history.js'],
    { ...pageGlobals(), localStorage });
  Object.assign(page('pageMarkup'), { queryTypes: ['all', 'match', 'term', 'phrase', 'prefix'], maxQueryLimit: 1000 });
  return page;
}

const entry = (changes) => ({ type: 'term', field: 'id', value: '7', limit: 10, ...changes });

test('each database of each indexer keeps its own history', () => {
  const historyKey = pageWithStorage({})('historyKey');
  assert.equal(historyKey('demo'), 'kelo_indexer_ui.query_history ["http://127.0.0.1:8080/admin/indexer/rpc","demo"]');
  assert.notEqual(historyKey('a","b'), historyKey('a'));
});

test('only well-formed entries come out of storage, at most twenty, with nothing else', () => {
  const rows = [
    ['not JSON', []],
    ['{"type":"term"}', []],
    ['null', []],
    [JSON.stringify([entry({}), entry({ limit: null, extra: '<script>' })]), [entry({}), entry({ limit: null })]],
    [JSON.stringify([
      entry({ type: 'regex' }), entry({ field: 7 }), entry({ value: null }), entry({ limit: 0 }),
      entry({ limit: 1001 }), entry({ limit: 2.5 }), entry({ limit: '10' }), null, 'term', [],
    ]), []],
    [JSON.stringify(Array.from({ length: 25 }, (_, i) => entry({ value: String(i) }))),
      Array.from({ length: 20 }, (_, i) => entry({ value: String(i) }))],
  ];
  for (const [stored, entries] of rows) {
    const page = pageWithStorage({ getItem: () => stored });
    assert.deepEqual(plain(page('storedQueries')('demo')), entries, stored.slice(0, 60));
  }
});

test('a browser without storage has no history and no error', () => {
  const page = pageWithStorage({
    getItem: () => { throw new Error('SecurityError'); },
    setItem: () => { throw new Error('QuotaExceededError'); },
  });
  assert.deepEqual(plain(page('storedQueries')('demo')), []);
  assert.doesNotThrow(() => page('storeQueries')('demo', [entry({})]));
});
