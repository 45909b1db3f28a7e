// The document browser's choices: which fields a document is deleted by, and which pages exist.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, pageGlobals, plain } from './load-scripts.mjs';

const page = loadScripts(['client.js', 'format.js', 'state.js', 'clipboard.js', 'documents.js'], pageGlobals());

test('a document is deleted by a stored and indexed str field, id first', () => {
  const identifyingFields = (schema) => plain(page('identifyingFields')(schema));
  const field = (name, changes) => ({ name, type: 'str', stored: true, indexed: true, ...changes });
  assert.deepEqual(identifyingFields({
    fields: [
      field('sku'), field('title', { type: 'text' }), field('id'), field('hidden', { stored: false }),
      field('raw', { indexed: false }), { name: 'legacy', field_type: 'str' }, field('count', { type: 'u64' }), null,
    ],
  }), ['id', 'sku', 'legacy']);
  for (const schema of [undefined, null, {}, { fields: 'id' }]) assert.deepEqual(identifyingFields(schema), []);
});

test('the value a document is deleted by is its own string or finite number', () => {
  const deletionValue = page('deletionValue');
  const doc = { id: 'doc-1', n: 7, big: Infinity, nan: NaN, obj: { a: 1 }, list: ['x'], none: null, empty: '' };
  const rows = [['id', 'doc-1'], ['n', 7], ['empty', ''], ['big', null], ['nan', null], ['obj', null],
    ['list', null], ['none', null], ['missing', null], ['toString', null], ['', null]];
  for (const [field, value] of rows) assert.equal(deletionValue(doc, field), value, field);
  assert.equal(deletionValue(null, 'id'), null);
  assert.equal(deletionValue('id', 'length'), null);
});

test('the last page starts at the last whole page size before the total', () => {
  const lastPageOffset = page('lastPageOffset');
  const rows = [[0, 20, 0], [1, 20, 0], [20, 20, 0], [21, 20, 20], [40, 20, 20], [41, 20, 40], [100, 50, 50]];
  for (const [total, limit, offset] of rows) assert.equal(lastPageOffset(total, limit), offset, `${total}/${limit}`);
});
