import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts } from './load-scripts.mjs';

const page = loadScripts(['format.js', 'charts.js']);

test('an axis ends at 1, 2, 2.5 or 5 times a power of ten, at or above the value', () => {
  const axisTop = page('axisTop');
  const rows = [[0, 1], [-3, 1], [NaN, 1], [undefined, 1], [0.3, 0.5], [1, 1], [1.01, 2], [2.2, 2.5],
    [3, 5], [7, 10], [10, 10], [1234, 2000], [25000, 25000], [25001, 50000]];
  for (const [value, top] of rows) assert.equal(axisTop(value), top, String(value));
});
