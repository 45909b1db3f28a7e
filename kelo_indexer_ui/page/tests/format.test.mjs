import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts } from './load-scripts.mjs';

const page = loadScripts(['format.js']);

test('escapeHtml leaves no character that markup would read', () => {
  const escapeHtml = page('escapeHtml');
  const rows = [
    ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    ["it's & <b>", 'it&#39;s &amp; &lt;b&gt;'],
    ['&amp;', '&amp;amp;'],
    ['plain text, 100%', 'plain text, 100%'],
    [42, '42'],
    [null, 'null'],
    [undefined, 'undefined'],
  ];
  for (const [value, escaped] of rows) assert.equal(escapeHtml(value), escaped, String(value));
});

test('shownJson cuts long strings where a document is shown, never inside a character', () => {
  const shownJson = page('shownJson');
  const long = 'x'.repeat(120000);
  const cases = [
    { value: { a: 'short', n: 1 }, text: JSON.stringify({ a: 'short', n: 1 }, null, 2), cut: false },
    { value: { a: 'y'.repeat(300) }, text: JSON.stringify({ a: 'y'.repeat(300) }, null, 2), cut: false },
    { value: { a: long, b: [long] }, text: JSON.stringify({ a: `${'x'.repeat(300)}…`, b: [`${'x'.repeat(300)}…`] }, null, 2), cut: true },
    // The 300th code unit begins a pair: the cut comes before it.
    { value: `${'z'.repeat(299)}😀tail`, text: JSON.stringify(`${'z'.repeat(299)}…`, null, 2), cut: true },
    { value: null, text: 'null', cut: false },
  ];
  for (const { value, text, cut } of cases) {
    assert.deepEqual({ ...shownJson(value) }, { text, cut }, text.slice(0, 40));
  }
});
