// Comparing two queries' hits: which documents only one finds, which both, and at what ranks.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, plain } from './load-scripts.mjs';

const page = loadScripts(['format.js', 'compare.js']);
const hit = (doc) => ({ score: 1, doc });

test('hits are matched by the identifying field, ranked from 1, a document found twice at its first rank', () => {
  const a = [hit({ id: 'x', v: 1 }), hit({ id: 'y' }), hit({ id: 'z' }), hit({ id: 'x', v: 2 })];
  const b = [hit({ id: 'z' }), hit({ id: 'w' }), hit({ id: 'x', v: 9 })];
  const compared = plain(page('compareHits')(a, b, 'id'));
  const ids = (list) => list.map(({ hit: h, rankA, rankB }) => [h.doc.id, rankA ?? null, rankB ?? null]);
  assert.deepEqual(ids(compared.onlyA), [['y', 2, null]]);
  assert.deepEqual(ids(compared.both), [['x', 1, 3], ['z', 3, 1]]);
  assert.deepEqual(ids(compared.onlyB), [['w', null, 2]]);
});

test('without an identifying field, or a document without it, the whole document names a hit', () => {
  const a = [hit({ t: 'one' }), hit({ t: 'two' }), hit(undefined), hit({ id: 1 })];
  const b = [hit({ t: 'two' }), hit({ t: 'one', extra: true }), hit(null), hit({ id: '1' })];
  const compared = plain(page('compareHits')(a, b, 'id'));
  assert.deepEqual(compared.both.map((e) => [e.rankA, e.rankB]), [[2, 1], [3, 3]]);
  assert.deepEqual(compared.onlyA.map((e) => e.rankA), [1, 4]);
  assert.deepEqual(compared.onlyB.map((e) => e.rankB), [2, 4]);
  assert.deepEqual(plain(page('compareHits')([], [], '')), { onlyA: [], both: [], onlyB: [] });
});

test('a move between the two ranks is said as B sees it', () => {
  const moveText = page('moveText');
  assert.equal(moveText(3, 3), 'same rank');
  assert.equal(moveText(5, 2), '3 up in B');
  assert.equal(moveText(1, 4), '3 down in B');
});
