// The document browser's pages.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, pageGlobals } from './load-scripts.mjs';

const page = loadScripts(['client.js', 'format.js', 'state.js', 'schema.js', 'clipboard.js', 'hit-table.js', 'documents.js'], pageGlobals());

test('the last page starts at the last whole page size before the total', () => {
  const lastPageOffset = page('lastPageOffset');
  const rows = [[0, 20, 0], [1, 20, 0], [20, 20, 0], [21, 20, 20], [40, 20, 20], [41, 20, 40], [100, 50, 50]];
  for (const [total, limit, offset] of rows) assert.equal(lastPageOffset(total, limit), offset, `${total}/${limit}`);
});
