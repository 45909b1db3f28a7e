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
