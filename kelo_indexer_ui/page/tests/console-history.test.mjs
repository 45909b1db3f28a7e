// The request console's memory in the browser's storage, which any page of the origin may have
// written: the last 50 requests and the saved ones, and nothing else, come out of it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, pageGlobals, plain } from './load-scripts.mjs';

function pageWithStorage(localStorage) {
  return loadScripts(['client.js', 'format.js', 'console-history.js'], { ...pageGlobals(), localStorage });
}

const sent = (changes) => ({ method: 'search.query', params: '{"query":{"type":"all"}}', at: 1767225600000, took: 12.5, ok: true, ...changes });
const saved = (changes) => ({ name: 'all', method: 'search.query', params: '{}', ...changes });

test('each indexer keeps its own lists', () => {
  const page = pageWithStorage({});
  assert.equal(page('requestHistoryKey')(), 'kelo_indexer_ui.console_history ["http://127.0.0.1:8080/admin/indexer/rpc"]');
  assert.equal(page('savedRequestsKey')(), 'kelo_indexer_ui.console_saved ["http://127.0.0.1:8080/admin/indexer/rpc"]');
});

test('only well-formed requests come out of storage, at most 50, with nothing else', () => {
  const rows = [
    ['not JSON', []],
    ['{"method":"x"}', []],
    [JSON.stringify([sent({}), sent({ params: null, ok: false, extra: '<img>' })]), [sent({}), sent({ params: null, ok: false })]],
    [JSON.stringify([
      sent({ method: '' }), sent({ method: ' ' }), sent({ method: 7 }), sent({ method: 'm'.repeat(201) }),
      sent({ params: {} }), sent({ params: 'p'.repeat(20001) }), sent({ at: '2026' }), sent({ took: -1 }),
      sent({ took: Infinity }), sent({ ok: 'yes' }), null, 'search.query', [],
    ]), []],
    [JSON.stringify(Array.from({ length: 60 }, (_, i) => sent({ at: i }))), Array.from({ length: 50 }, (_, i) => sent({ at: i }))],
  ];
  for (const [stored, entries] of rows) {
    assert.deepEqual(plain(pageWithStorage({ getItem: () => stored })('sentRequests')()), entries, stored.slice(0, 60));
  }
});

test('only well-formed saved requests come out of storage', () => {
  const stored = JSON.stringify([
    saved({}), saved({ name: '' }), saved({ name: ' ' }), saved({ name: 'n'.repeat(81) }), saved({ params: null }),
    saved({ method: '' }), saved({ name: '<b>x</b>', more: 1 }),
  ]);
  assert.deepEqual(plain(pageWithStorage({ getItem: () => stored })('savedRequests')()), [saved({}), saved({ name: '<b>x</b>' })]);
});

test('a browser without storage has empty lists and no error', () => {
  const page = pageWithStorage({
    getItem: () => { throw new Error('SecurityError'); },
    setItem: () => { throw new Error('QuotaExceededError'); },
    removeItem: () => { throw new Error('SecurityError'); },
  });
  assert.deepEqual(plain(page('sentRequests')()), []);
  assert.deepEqual(plain(page('savedRequests')()), []);
  assert.doesNotThrow(() => page('storeList')('key', [sent({})]));
});
