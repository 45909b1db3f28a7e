// Reading an import's file in the browser: its records, or the line and reason of the first that
// is no document, before anything is sent.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, pageGlobals, plain } from './load-scripts.mjs';

const page = loadScripts(['client.js', 'state.js', 'schema.js', 'busy.js', 'import.js'], pageGlobals());
const FIELDS = [{ name: 'id', type: 'str' }, { name: 'n', type: 'u64' }];

// The documents of a file, or its first problem as "line L (document D): reason".
function check(name, text, fields = FIELDS) {
  const read = page('readImportFile')(name, text);
  const problem = read.problem || page('firstMisfit')(read, fields);
  if (!problem) return plain(read.docs);
  const where = problem.line === null ? '' : `line ${problem.line}${problem.record ? ` (document ${problem.record})` : ''}: `;
  return `${where}${problem.reason}`;
}

test('a .json file is an array of documents, each checked where it begins', () => {
  const rows = [
    ['[{"id":"1"},{"id":"2","n":3}]', [{ id: '1' }, { id: '2', n: 3 }]],
    ['\ufeff [\n  {"id": "1"}\n]\n', [{ id: '1' }]],
    ['[\n  {"id": "1"},\n  {"id": "2",\n   "n": -1},\n  {"id": "3"}\n]', 'line 3 (document 2): field "n" needs a value of type u64'],
    ['[\n {"id": "1"},\n "text",\n {"id": "3"}\n]', 'line 3 (document 2): a document must be a JSON object'],
    ['[\n {"id": "1"},\n {"id": "2", "x": "a,b]"}\n]', 'line 3 (document 2): field "x" is not in the schema'],
    ['{"id": "1"}', 'line 1: a .json file must hold an array of documents'],
    ['\n\n  42', 'line 3: a .json file must hold an array of documents'],
    ['[]', 'the file holds no documents'],
    ['', 'line 1: a .json file must hold an array of documents'],
  ];
  for (const [text, expected] of rows) assert.deepEqual(check('docs.json', text), expected, text);
});

test('a .json file that is not JSON is named by the line of the record that is not', () => {
  const rows = [
    ['[\n {"id": "1"},\n {"id": "2" "n": 1},\n {"id": "3"}\n]', /^line 3: not JSON: /],
    ['[\n {"id": "a\\"b,]"},\n {id: 3}\n]', /^line 3: not JSON: /],
    ['[\n {"id": "1"},\n]', /^line 3: an empty record: a comma too many$/],
    ['[\n {"id": "1"},,\n {"id": "2"}\n]', /^line 2: an empty record: a comma too many$/],
    ['[\n {"id": "1"}', /^line 2: the array is not closed$/],
    ['[{"id": "1"}]\n[{"id": "2"}]', /^line 2: more text after the array$/],
    ['[{"id": "1"}}]', /^line 1: a "}" that closes nothing$/],
  ];
  for (const [text, expected] of rows) assert.match(check('docs.json', text), expected, text);
});

test('a .jsonl or .ndjson file holds a document a line, blank lines and CRLF allowed', () => {
  const rows = [
    ['docs.jsonl', '{"id":"1"}\n\n{"id":"2"}\n', [{ id: '1' }, { id: '2' }]],
    ['docs.NDJSON', '{"id":"1"}\r\n{"id":"2"}\r\n', [{ id: '1' }, { id: '2' }]],
    ['docs.jsonl', '{"id":"1"}\n\n{"id":2}\n', 'line 3 (document 2): field "id" needs a value of type str'],
    ['docs.jsonl', '{"id":"1"}\n[{"id":"2"}]\n', 'line 2 (document 2): a document must be a JSON object'],
    ['docs.ndjson', '\n\n', 'the file holds no documents'],
  ];
  for (const [name, text, expected] of rows) assert.deepEqual(check(name, text), expected, `${name} ${text}`);
  assert.match(check('docs.jsonl', '{"id":"1"}\n{"id": "2",\n"n": 1}\n'), /^line 2: not JSON: /);
  // With no schema known, any object is a document; the indexer checks the fields.
  assert.deepEqual(check('docs.jsonl', '{"anything": [1]}', null), [{ anything: [1] }]);
});
