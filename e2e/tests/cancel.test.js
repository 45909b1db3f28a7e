// Stop and go: a slow call holds up only what needs the indexer's selection, and the operator can
// cancel it; a load cancelled stops between batches and says what it sent and committed.
import { test, expect, dashboard, openDashboard } from '../support/fixtures.js';

test('calls that need no database go on past a slow query, whose Cancel lets the waiting overview run', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha', { docs: [{ id: '1' }] });
  await indexer.createDatabase('beta', { docs: [{ id: '2' }, { id: '3' }] });
  const d = await openDashboard(page, dashboardUrl, 'alpha');
  const held = indexer.hold('search.query');
  await d.runQuery();
  await held.arrived;
  await expect(d.queryResults.getByRole('status')).toHaveText('Running the query...');
  await d.selector.selectOption('beta');
  await d.openTab('Overview');
  await expect(d.overview).toHaveText('Waiting for the running query to finish...');

  // The console's calls that need no selection are answered meanwhile, each in turn.
  await d.openTab('API Docs');
  const reply = page.locator('#console-reply');
  for (const method of ['server.ping', 'server.stats', 'db.list', 'rpc.discover']) {
    await page.getByLabel('Method', { exact: true }).fill(method);
    await page.getByLabel('Params (JSON)').fill('');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await expect(reply.locator('p')).toHaveText(new RegExp(`^${method.replace('.', '\\.')} answered in \\d+ms$`));
  }
  await expect(d.overview).toHaveText('Waiting for the running query to finish...');

  await d.openTab('Query');
  await d.queryResults.getByRole('button', { name: 'Cancel the query' }).click();
  await expect(d.queryResults.locator('.alert-danger')).toHaveText('Error: Cancelled before the indexer answered search.query');
  await expect(d.overview).toContainText('Database: beta');
  await expect(d.overview).toContainText('Documents: 2');
  await expect(page.getByRole('button', { name: 'Execute Query' })).toBeEnabled();
  held.release();
});

test('Cancel ends a load between batches: the batch sent is answered, then what was sent is committed', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha');
  const d = await openDashboard(page, dashboardUrl, 'alpha');
  await d.openTab('Perf Test');
  // The first batch goes through; the second is held until after the click.
  indexer.once('doc.add_batch', (params, call) => indexer.forward(call));
  const second = indexer.hold('doc.add_batch');
  await page.locator('#perf-doc-count').fill('5000');
  await page.locator('#perf-batch-size').fill('1000');
  const cancel = page.getByRole('button', { name: 'Cancel the load' });
  await expect(cancel).toBeHidden();
  await page.getByRole('button', { name: 'Run Load Test' }).click();
  await second.arrived;
  await cancel.click();
  await expect(cancel).toBeDisabled();
  await expect(page.locator('#perf-load-detail')).toHaveText('Cancelling: the load stops after the batch under way');
  second.release();
  await expect(page.locator('#perf-load-results .alert.alert-warning.small.mb-0'))
    .toHaveText('Load cancelled: 2,000 of 5,000 documents sent, 2,000 committed');
  await expect(page.locator('#perf-load-progress')).toBeHidden();
  await expect(page.getByRole('button', { name: 'Run Load Test' })).toBeEnabled();
  // A cancelled load is no load to benchmark.
  await expect(page.locator('#perf-search-btn')).toBeDisabled();
  const sent = indexer.calls.filter((c) => c.page === page).map((c) => c.method)
    .filter((m) => ['doc.add_batch', 'index.commit', 'index.reload'].includes(m));
  expect(sent).toEqual(['doc.add_batch', 'doc.add_batch', 'index.commit', 'index.reload']);
  await expect.poll(async () => (await indexer.rpc('db.list')).databases.find((db) => db.name === 'perf_test').doc_count).toBe(2000);
  await expect(dashboard(page).selector.locator('option', { hasText: 'perf_test' })).toHaveText('perf_test (2000 docs)');
});

test('a load cancelled while it waits for another group sends nothing', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha');
  const d = await openDashboard(page, dashboardUrl, 'alpha');
  const held = indexer.hold('search.query');
  await d.runQuery();
  await held.arrived;
  await d.openTab('Perf Test');
  await page.getByRole('button', { name: 'Run Load Test' }).click();
  await expect(page.locator('#perf-load-status')).toHaveText('Waiting for the running query to finish...');
  await page.getByRole('button', { name: 'Cancel the load' }).click();
  await expect(page.locator('#perf-load-results .alert-warning')).toHaveText('Load cancelled before it started: no documents sent');
  held.release();
  await expect(d.queryResults).toHaveText('No results found');
  expect(indexer.calls.filter((c) => ['db.delete', 'db.create', 'doc.add_batch'].includes(c.method))).toEqual([]);
  expect(await indexer.databaseNames()).toEqual(['alpha']);
});
