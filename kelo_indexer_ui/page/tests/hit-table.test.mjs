// The table of hits without a browser: the words a query marks and where, the order of a sort,
// and what the filter keeps.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, plain } from './load-scripts.mjs';

const page = loadScripts(['format.js', 'hit-table.js']);

test('a query marks each word of a match, the whole value of a term, a phrase or a prefix, nothing of all', () => {
  const highlightTerms = (query) => plain(page('highlightTerms')(query));
  const rows = [
    [{ type: 'match', value: ' quick  brown quick ' }, ['quick', 'brown']],
    [{ type: 'phrase', value: ' quick brown ' }, ['quick brown']],
    [{ type: 'term', value: 'doc-7' }, ['doc-7']],
    [{ type: 'prefix', value: 'qu' }, ['qu']],
    [{ type: 'all', value: 'quick' }, []],
    [{ type: 'match', value: '   ' }, []],
    [{ type: 'match' }, []],
    [null, []],
  ];
  for (const [query, terms] of rows) assert.deepEqual(highlightTerms(query), terms, JSON.stringify(query));
});

test('the words are found in any case, longest first, as text whatever characters they hold', () => {
  const pieces = (text, terms) => plain(page('markedPieces')(text, page('highlightPattern')(terms)))
    .map((p) => (p.marked ? `[${p.text}]` : p.text)).join('');
  const rows = [
    ['Quick QUICK quick', ['quick'], '[Quick] [QUICK] [quick]'],
    ['<b>bold</b> & <i>', ['<b>', '&'], '[<b>]bold</b> [&] <i>'],
    ['a.b a+b (c) [d] $e^ \\f', ['a.b', 'a+b', '(c)', '[d]', '$e^', '\\f'], '[a.b] [a+b] [(c)] [[d]] [$e^] [\\f]'],
    ['axb', ['a.b'], 'axb'],
    ['searching search', ['search', 'searching'], '[searching] [search]'],
    ['ÉCOLE école', ['école'], '[ÉCOLE] [école]'],
    ['😀x😀', ['x'], '😀[x]😀'],
    ['nothing here', ['absent'], 'nothing here'],
    ['', ['a'], ''],
  ];
  for (const [text, terms, marked] of rows) assert.equal(pieces(text, terms), marked, text);
  assert.equal(page('highlightPattern')([]), null);
  assert.deepEqual(plain(page('markedPieces')('text', null)), [{ text: 'text', marked: false }]);
});

test('sorting puts numbers, then text, then other values, and missing ones last either way', () => {
  const sorted = (values, descending) => {
    const compareValues = page('compareValues');
    return plain([...values].sort((a, b) => compareValues(a, b, descending)));
  };
  const values = [10, 'b', undefined, 2, 'a10', null, true, 'a9', { x: 1 }, -1.5];
  assert.deepEqual(sorted(values, false), [-1.5, 2, 10, 'a9', 'a10', 'b', { x: 1 }, true, null, null]);
  assert.deepEqual(sorted(values, true), [10, 2, -1.5, 'b', 'a10', 'a9', true, { x: 1 }, null, null]);
});

test('the rows shown: the filter in any case over the score and the shown columns, then the sort, ties in the indexer\'s order', () => {
  const hits = [
    { score: 3, doc: { id: 'c', title: 'Alpha', hidden: 'needle' } },
    { score: 1, doc: { id: 'a', title: 'beta', n: 5 } },
    { score: 2, doc: { id: 'b', title: 'ALPHA two' } },
    { score: 2, doc: { id: 'd' } },
    null,
  ];
  const shownRows = (columns, state) => plain(page('shownRows')(hits, columns, state));
  const rows = [
    [['id', 'title'], { sort: null, filter: '' }, [0, 1, 2, 3, 4]],
    [['id', 'title'], { sort: null, filter: ' alpha ' }, [0, 2]],
    // Only what is shown is searched; the score as shown, with four decimals.
    [['id', 'title'], { sort: null, filter: 'needle' }, []],
    [['id', 'hidden'], { sort: null, filter: 'needle' }, [0]],
    [['id'], { sort: null, filter: '2.0000' }, [2, 3]],
    [['id', 'title'], { sort: { column: 'score', descending: false }, filter: '' }, [1, 2, 3, 0, 4]],
    [['id', 'title'], { sort: { column: 'score', descending: true }, filter: '' }, [0, 2, 3, 1, 4]],
    [['id', 'title'], { sort: { column: 'title', descending: false }, filter: '' }, [0, 2, 1, 3, 4]],
    [['id', 'title'], { sort: { column: 'title', descending: true }, filter: 'a' }, [1, 2, 0]],
  ];
  for (const [columns, state, shown] of rows) assert.deepEqual(shownRows(columns, state), shown, JSON.stringify(state));
});

test('a cell shows text as it is and any other value as JSON, nothing for a missing field', () => {
  const valueText = page('valueText');
  const rows = [['text', 'text'], [7, '7'], [false, 'false'], [null, 'null'], [[1, 'a'], '[1,"a"]'], [{ a: { b: 1 } }, '{"a":{"b":1}}'], [undefined, '']];
  for (const [value, text] of rows) assert.equal(valueText(value), text, String(value));
});
