// The files an export saves: CSV as RFC 4180 writes it, and a file name any file system takes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, pageGlobals, plain } from './load-scripts.mjs';

const page = loadScripts(['client.js', 'format.js', 'state.js', 'schema.js', 'export.js'], pageGlobals());

test('a CSV field is quoted only when it holds a comma, a quote or a line break, its quotes doubled', () => {
  const csvField = page('csvField');
  const rows = [
    ['plain', 'plain'], ['', ''], ['a,b', '"a,b"'], ['say "hi"', '"say ""hi"""'], ['"', '""""'],
    ['line\nbreak', '"line\nbreak"'], ['cr\r', '"cr\r"'], [' spaced ', ' spaced '], ['=1+1', '=1+1'],
  ];
  for (const [text, field] of rows) assert.equal(csvField(text), field, JSON.stringify(text));
});

test('a CSV file has a head of every column, then a line per document, nested values as JSON, CRLF after each', () => {
  const fields = [{ name: 'id', type: 'str' }, { name: 'title', type: 'text' }, { name: 'secret', type: 'str', stored: false }];
  const docs = [
    { id: '1', title: 'a, "b"', tags: ['x', 'y'] },
    { id: '2', meta: { n: 1, s: 'q"' }, count: 0, live: false, none: null },
    null,
  ];
  const text = page('EXPORT_FORMATS').csv.text(docs, fields);
  assert.equal(text, [
    'id,title,tags,meta,count,live,none',
    '1,"a, ""b""","[""x"",""y""]",,,,',
    '2,,,"{""n"":1,""s"":""q\\""""}",0,false,',
    ',,,,,,',
    '',
  ].join('\r\n'));
  // With no schema known, the columns are the documents' names.
  assert.deepEqual(plain(page('exportColumns')(null, [{ b: 1 }, { a: 2 }])), ['b', 'a']);
});

test('JSON Lines has one document a line, JSON one array', () => {
  const { jsonl, json } = page('EXPORT_FORMATS');
  const docs = [{ id: '1', text: 'two\nlines' }, { id: '2' }];
  assert.equal(jsonl.text(docs), '{"id":"1","text":"two\\nlines"}\n{"id":"2"}\n');
  assert.deepEqual(JSON.parse(json.text(docs)), docs);
  assert.deepEqual(JSON.parse(json.text([])), []);
});

test('the file is named after the database, the query and the time, in characters any file system takes', () => {
  const exportFileName = page('exportFileName');
  const at = new Date(2026, 11, 20, 14, 3, 5);
  const rows = [
    ['demo', { type: 'all', field: '', value: '' }, 'jsonl', 'demo_all_2026-12-20T14-03-05.jsonl'],
    ['demo', { type: 'match', field: 'body', value: 'hello world' }, 'csv', 'demo_match_body_hello-world_2026-12-20T14-03-05.csv'],
    ['a/b', { type: 'term', field: 'id', value: '../../etc/passwd' }, 'json', 'a-b_term_id_etc-passwd_2026-12-20T14-03-05.json'],
    ['demo', { type: 'phrase', field: 'title', value: '<script>:*?"|\\' }, 'json', 'demo_phrase_title_script_2026-12-20T14-03-05.json'],
    ['demo', { type: 'prefix', field: 'title', value: '...' }, 'json', 'demo_prefix_title_2026-12-20T14-03-05.json'],
    ['demo', { type: 'match', field: 'title', value: 'café 😀 ünï' }, 'jsonl', 'demo_match_title_café-ünï_2026-12-20T14-03-05.jsonl'],
    ['demo', { type: 'match', field: 'title', value: 'x'.repeat(100) }, 'jsonl', `demo_match_title_${'x'.repeat(40)}_2026-12-20T14-03-05.jsonl`],
  ];
  for (const [db, query, extension, name] of rows) assert.equal(exportFileName(db, query, at, extension), name, name);
});
