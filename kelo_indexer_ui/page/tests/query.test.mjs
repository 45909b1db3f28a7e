// The request a query is sent as.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, pageGlobals, plain } from './load-scripts.mjs';

const page = loadScripts(['client.js', 'format.js', 'state.js', 'clipboard.js', 'hit-table.js', 'query.js'], pageGlobals());
const searchParams = (shown) => plain(page('searchParams')(shown));

test('a query carries a field and a value only when typed, and an offset only when paged', () => {
  const rows = [
    [{ type: 'all', field: '', value: '', limit: 10, offset: 0 }, { query: { type: 'all' }, limit: 10 }],
    [{ type: 'all', field: 'title', value: ' ', limit: 10, offset: 0 }, { query: { type: 'all', field: 'title', value: ' ' }, limit: 10 }],
    [{ type: 'term', field: 'id', value: '7', limit: null, offset: 0 }, { query: { type: 'term', field: 'id', value: '7' }, limit: null }],
    [{ type: 'match', field: 'body', value: 'x', limit: 20, offset: 40 }, { query: { type: 'match', field: 'body', value: 'x' }, limit: 20, offset: 40 }],
  ];
  for (const [shown, params] of rows) assert.deepEqual(searchParams(shown), params, JSON.stringify(shown));
});
