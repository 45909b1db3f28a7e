// The view in the address: what a hash names, and the hash a view is written as.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, pageGlobals, plain } from './load-scripts.mjs';

const page = loadScripts(['client.js', 'format.js', 'state.js', 'clipboard.js', 'hit-table.js', 'query.js', 'address.js'], pageGlobals());
// As the markup has them: the tab strip's panes, the Query Type options and the Limit field.
Object.assign(page('pageMarkup'), {
  tabs: ['overview', 'query', 'documents', 'api', 'perf'],
  queryTypes: ['all', 'match', 'term', 'phrase', 'prefix'],
  startLimit: 10,
  maxQueryLimit: 1000,
});
const viewFromHash = (hash) => plain(page('viewFromHash')(hash));
const viewToHash = page('viewToHash');

const START = { tab: 'overview', db: '', query: null };
const query = (changes) => ({ type: 'match', field: 'title', value: 'x', limit: 10, offset: 0, ...changes });

test('a view goes into the hash and comes back the same', () => {
  const views = [
    { tab: 'query', db: 'demo', query: query({}) },
    { tab: 'query', db: 'a&b=c #<d>', query: query({ field: '', value: 'two words & "quotes"', limit: null, offset: 40 }) },
    { tab: 'perf', db: 'demo', query: null },
    { tab: 'overview', db: 'alpha', query: query({ type: 'all', field: '', value: '', limit: 1000 }) },
  ];
  for (const view of views) {
    const hash = viewToHash(view);
    assert.match(hash, /^#/);
    assert.deepEqual(viewFromHash(hash), view, hash);
  }
});

test('the start view has no hash: the address is the page\'s own', () => {
  assert.equal(viewToHash(START), '/admin/indexer/');
  assert.deepEqual(viewFromHash(''), START);
  assert.deepEqual(viewFromHash('#'), START);
});

test('a hash names only what the form could have sent', () => {
  const rows = [
    ['#tab=nowhere&db=demo', { ...START, db: 'demo' }],
    ['#tab=query&type=match', { tab: 'query', db: '', query: query({ field: '', value: '' }) }],
    ['#type=match&limit=', { ...START, query: query({ field: '', value: '', limit: null }) }],
    ['#type=regex&field=title&value=x', START],
    ['#type=match&limit=0', START],
    ['#type=match&limit=1001', START],
    ['#type=match&limit=5.5', START],
    ['#type=match&limit=-1', START],
    ['#type=match&offset=x', START],
    ['#type=match&offset=99999999999999999999', START],
  ];
  for (const [hash, view] of rows) assert.deepEqual(viewFromHash(hash), view, hash);
});
