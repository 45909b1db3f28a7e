// What the page tells from a schema: whether a document fits it, which fields and values name a
// document, and the columns a table of hits offers, with the operator's choice of them as the
// browser keeps it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, pageGlobals, plain } from './load-scripts.mjs';

const FIELDS = [
  { name: 'id', type: 'str' }, { name: 'title', type: 'text' }, { name: 'views', type: 'u64' },
  { name: 'delta', type: 'i64' }, { name: 'price', type: 'f64' }, { name: 'live', type: 'bool' },
  { name: 'when', type: 'date' }, { name: 'meta', type: 'json' }, { name: 'old', field_type: 'ip' },
  { name: 'secret', type: 'str', stored: false },
];

function pageWithStorage(localStorage = {}) {
  return loadScripts(['client.js', 'state.js', 'schema.js', 'hit-prefs.js'], { ...pageGlobals(), localStorage });
}

test('a document fits the schema when each field is in it with a value of its type, or null', () => {
  const documentProblem = pageWithStorage()('documentProblem');
  const rows = [
    [{ id: 'a', title: 'x', views: 0, delta: -3, price: 1.5, live: false, when: '2026-01-01', meta: { any: [1] }, old: '::1' }, null],
    [{ when: 1767225600, price: 2, title: null }, null],
    [{}, null],
    [[], 'a document must be a JSON object'],
    [null, 'a document must be a JSON object'],
    ['text', 'a document must be a JSON object'],
    [{ colour: 'red' }, 'field "colour" is not in the schema'],
    [{ toString: 'x' }, 'field "toString" is not in the schema'],
    [{ views: -1 }, 'field "views" needs a value of type u64'],
    [{ views: 1.5 }, 'field "views" needs a value of type u64'],
    [{ views: '7' }, 'field "views" needs a value of type u64'],
    [{ delta: 2 ** 60 }, 'field "delta" needs a value of type i64'],
    [{ price: '1.5' }, 'field "price" needs a value of type f64'],
    [{ live: 'true' }, 'field "live" needs a value of type bool'],
    [{ id: 7 }, 'field "id" needs a value of type str'],
    [{ old: 1 }, 'field "old" needs a value of type ip'],
    [{ when: 1.5 }, 'field "when" needs a value of type date'],
  ];
  for (const [doc, problem] of rows) assert.equal(documentProblem(doc, FIELDS), problem, JSON.stringify(doc));
  // With no schema known only the shape is checked.
  assert.equal(documentProblem({ anything: 1 }, null), null);
  assert.equal(documentProblem([1], null), 'a document must be a JSON object');
});

test('a table offers the stored fields, then the names only documents carry, shown; unstored ones hidden', () => {
  const hitColumns = (fields, docs) => plain(pageWithStorage()('hitColumns')(fields, docs));
  assert.deepEqual(hitColumns(FIELDS.slice(0, 3).concat(FIELDS[9]), [{ id: '1', extra: 2 }, null, [1], { more: 1, extra: 3 }]), [
    { name: 'id', shown: true }, { name: 'title', shown: true }, { name: 'views', shown: true },
    { name: 'extra', shown: true }, { name: 'more', shown: true }, { name: 'secret', shown: false },
  ]);
  // No schema known: the documents' names, in the order first seen.
  assert.deepEqual(hitColumns(null, [{ b: 1 }, { a: 1, b: 2 }]), [{ name: 'b', shown: true }, { name: 'a', shown: true }]);
});

test('the columns chosen for a database come back in their order, new names in their default place', () => {
  const offered = [{ name: 'id', shown: true }, { name: 'title', shown: true }, { name: 'body', shown: true }, { name: 'secret', shown: false }];
  const rows = [
    [null, offered],
    ['not JSON', offered],
    ['["title"]', offered],
    ['{"shown":["title",7],"hidden":[]}', offered],
    [JSON.stringify({ shown: ['body', 'id', 'body', 'gone'], hidden: ['title'] }),
      [{ name: 'body', shown: true }, { name: 'id', shown: true }, { name: 'secret', shown: false }, { name: 'title', shown: false }]],
    [JSON.stringify({ shown: [], hidden: ['id', 'title', 'body', 'secret'] }),
      offered.map(({ name }) => ({ name, shown: false }))],
  ];
  for (const [stored, columns] of rows) {
    const page = pageWithStorage({ getItem: () => stored });
    assert.deepEqual(plain(page('chosenColumns')('demo', offered)), columns, String(stored));
  }
  const written = {};
  const page = pageWithStorage({ getItem: (key) => written[key] ?? null, setItem: (key, value) => { written[key] = value; } });
  page('storeColumns')('demo', [{ name: 'body', shown: true }, { name: 'id', shown: false }]);
  assert.deepEqual(Object.keys(written), ['kelo_indexer_ui.columns ["http://127.0.0.1:8080/admin/indexer/rpc","demo"]']);
  assert.deepEqual(plain(page('chosenColumns')('demo', offered)), [
    { name: 'body', shown: true }, { name: 'title', shown: true }, { name: 'secret', shown: false }, { name: 'id', shown: false },
  ]);
});

test('a view choice is Table only when stored as such, and storage may be switched off', () => {
  const rows = [['table', 'table'], ['json', 'json'], ['TABLE', 'json'], [null, 'json'], ['<b>', 'json']];
  for (const [stored, view] of rows) assert.equal(pageWithStorage({ getItem: () => stored })('storedView')('query'), view);
  const off = pageWithStorage({ getItem: () => { throw new Error('SecurityError'); }, setItem: () => { throw new Error('QuotaExceededError'); } });
  assert.equal(off('storedView')('query'), 'json');
  assert.doesNotThrow(() => off('storeView')('query', 'table'));
});

test('a document is deleted by a stored and indexed str field, id first', () => {
  const identifyingFields = (schema) => plain(pageWithStorage()('identifyingFields')(schema));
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
  const deletionValue = pageWithStorage()('deletionValue');
  const doc = { id: 'doc-1', n: 7, big: Infinity, nan: NaN, obj: { a: 1 }, list: ['x'], none: null, empty: '' };
  const rows = [['id', 'doc-1'], ['n', 7], ['empty', ''], ['big', null], ['nan', null], ['obj', null],
    ['list', null], ['none', null], ['missing', null], ['toString', null], ['', null]];
  for (const [field, value] of rows) assert.equal(deletionValue(doc, field), value, field);
  assert.equal(deletionValue(null, 'id'), null);
  assert.equal(deletionValue('id', 'length'), null);
});
