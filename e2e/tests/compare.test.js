// Compare: the query of the form (A) and another (B) on the selected database, side by side: the
// hits only in A, in both with their two ranks, and only in B.
import { test, expect, dashboard, openDashboard } from '../support/fixtures.js';
import { MARKUP, SHOP_DOCS, SHOP_FIELDS } from '../support/hits.js';

test('two queries side by side: only in A, in both with the ranks in each, only in B', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('shop', { docs: SHOP_DOCS, fields: SHOP_FIELDS });
  await openDashboard(page, dashboardUrl, 'shop');
  const d = dashboard(page);
  await d.openTab('Query');
  // A: every document, the top 3 (a, b, c); B: the term "b" of the ids.
  await page.locator('#query-type').selectOption('all');
  await page.locator('#query-limit').fill('3');
  await page.getByLabel('B: Query Type').selectOption('term');
  await page.getByLabel('B: Field').fill('id');
  await page.getByLabel('B: Value').fill('b');
  const before = indexer.calls.length;
  await page.getByRole('button', { name: 'Compare' }).click();
  const results = page.locator('#compare-results');
  await expect(results.locator('p')).toHaveText('In shop, the top 3 of A {"type":"all"} and of B {"type":"term","field":"id","value":"b"}: '
    + '1 in both, 2 only in A, 0 only in B. Hits are matched by id.');
  await expect(results.getByRole('list', { name: 'Only in A' }).getByRole('listitem')).toHaveText(['#1a', '#3c']);
  await expect(results.getByRole('list', { name: 'In both' }).getByRole('listitem')).toHaveText(['A #2 · B #1b (1 up in B)']);
  await expect(results.getByRole('list', { name: 'Only in B' }).getByRole('listitem')).toHaveText(['None']);
  expect(indexer.calls.slice(before).filter((c) => !['server.ping', 'server.stats'].includes(c.method)).map((c) => [c.method, c.params]))
    .toEqual([
      ['db.select', { name: 'shop' }],
      ['search.query', { query: { type: 'all' }, limit: 3 }],
      ['search.query', { query: { type: 'term', field: 'id', value: 'b' }, limit: 3 }],
    ]);

  // With no field to match by, whole documents are compared; markup in them stays text.
  indexer.on('schema.get', () => ({ fields: SHOP_FIELDS.filter((f) => f.type !== 'str') }));
  await d.selector.selectOption('');
  await d.selector.selectOption('shop');
  await expect(d.overview).toContainText('Database: shop');
  await page.getByLabel('B: Query Type').selectOption('match');
  await page.getByLabel('B: Field').fill('title');
  await page.getByLabel('B: Value').fill('blue');
  // A: a and b; B: a and c.
  await page.locator('#query-limit').fill('2');
  await page.getByRole('button', { name: 'Compare' }).click();
  await expect(results.locator('p')).toContainText('1 in both, 1 only in A, 1 only in B. Hits are matched by their whole document.');
  await expect(results.getByRole('list', { name: 'Only in A' })).toHaveText('#2{"id":"b","title":"Red widget","price":12}');
  await expect(results.getByRole('list', { name: 'In both' })).toContainText(`A #1 · B #`);
  await expect(results.getByRole('list', { name: 'In both' })).toContainText(JSON.stringify(MARKUP).slice(1, 30));
  await expect(results.getByRole('list', { name: 'Only in B' })).toHaveText(/^#\d\{"id":"c"/);
  await expect(results.locator('img, b')).toHaveCount(0);
  expect(await page.evaluate(() => window.pwned)).toBeUndefined();
});
