// Groups of calls that start with db.select run one after another, across the tabs of a browser
// (a Web Lock) and within a page where the browser has no locks (the page's own queue), so no
// group's selection lands between another group's db.select and its last call.
import {
  test, expect, dashboard, dbGroupActions, issuedCalls, rpcError,
} from '../support/fixtures.js';

const groupCalls = (calls) => calls
  .filter((c) => !['server.ping', 'server.stats', 'db.list'].includes(c.method))
  .map((c) => (c.method === 'db.select' ? `db.select ${c.params.name}` : c.method));

const lockModes = [
  { name: 'with Web Locks' },
  // As on a page served over plain http to another host, where browsers offer no locks.
  { name: 'without Web Locks', withoutLocks: true },
];

for (const { name: mode, withoutLocks } of lockModes) {
  test.describe(`one group at a time, ${mode}`, () => {
    test.beforeEach(async ({ page }) => {
      if (withoutLocks) await page.addInitScript(() => { delete Navigator.prototype.locks; });
    });

    test('the page sees the locks as expected', async ({ page, dashboardUrl, indexer }) => {
      await page.goto(dashboardUrl);
      expect(await page.evaluate(() => typeof navigator.locks?.request)).toBe(withoutLocks ? 'undefined' : 'function');
    });

    const laterActions = dbGroupActions({ current: 'alpha', other: 'beta', found: 3 });
    for (const { name, act, waitingIn, calls, settled } of laterActions) {
      test(`${name} made while the overview loads waits for it`, async ({ page, dashboardUrl, indexer }) => {
        await indexer.createDatabase('alpha', { docs: [{}, {}, {}] });
        await indexer.createDatabase('beta', { docs: [{}] });
        const held = indexer.hold('db.info');
        await page.goto(dashboardUrl);
        const d = dashboard(page);
        await held.arrived;
        await act(d);
        await expect(waitingIn(d).getByRole('status')).toHaveText('Waiting for the running database overview to finish...');

        // Nothing of the later group has been sent while the overview's group is unfinished...
        expect(groupCalls(await issuedCalls(page, indexer))).toEqual(['db.select alpha', 'db.info']);
        // ...while the polls go on outside the queue.
        const stats = indexer.callsOf('server.stats').length;
        await page.getByRole('button', { name: 'Refresh' }).click();
        await expect.poll(() => indexer.callsOf('server.stats').length).toBeGreaterThan(stats);

        held.release();
        await settled(d);
        expect(groupCalls(await issuedCalls(page, indexer)))
          .toEqual(['db.select alpha', 'db.info', 'schema.get', ...calls]);
      });
    }

    test('a slow overview is answered for its own database, not for a later selection', async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha', { docs: [{}, {}, {}] });
      await indexer.createDatabase('beta', { docs: [{}] });
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.overview).toContainText('Documents: 3');
      const held = indexer.hold('db.info');
      await d.selector.selectOption('beta');
      await held.arrived;
      // Alpha's card went with the selection.
      await expect(d.overview).toHaveText('Loading database info...');
      await d.selector.selectOption('alpha');
      held.release();
      await expect.poll(() => indexer.callsOf('schema.get').length).toBe(3);
      await expect(d.overview).toContainText('Database: alpha');
      await expect(d.overview).toContainText('Documents: 3');
      // The indexer answers db.info for whatever is selected when the call reaches it.
      expect(indexer.callsOf('db.info').map((c) => c.reply.name)).toEqual(['alpha', 'beta', 'alpha']);
    });

    test('a failed group lets the next one run', async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha');
      await indexer.createDatabase('beta');
      indexer.once('db.select', () => rpcError('busy'));
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.overview).toContainText('Error loading database info: busy');
      await d.selector.selectOption('beta');
      await expect(d.overview).toContainText('Database: beta');
    });
  });
}

// Web Locks are shared by the tabs of one browser profile, so the second tab is a page of the
// same context.
test('a second tab waits for the load of the first, which keeps every document', async ({ page, context, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha');
  await page.goto(dashboardUrl);
  const first = dashboard(page);
  await expect(first.overview).toContainText('Database: alpha');
  await first.openTab('Perf Test');
  const held = indexer.hold('doc.add_batch');
  await page.locator('#perf-doc-count').fill('3000');
  await page.locator('#perf-batch-size').fill('1000');
  await page.getByRole('button', { name: 'Run Load Test' }).click();
  await held.arrived;

  const secondPage = await context.newPage();
  const errors = [];
  secondPage.on('pageerror', (error) => errors.push(error.message));
  await secondPage.goto(dashboardUrl);
  const second = dashboard(secondPage);
  const waiting = 'Waiting for another tab using this indexer to finish...';
  // Its start-up selection and a query wait, each saying why.
  await expect(second.selector).toHaveValue('alpha');
  await expect(second.overview).toHaveText(waiting);
  await second.runQuery();
  await expect(second.queryResults).toHaveText(waiting);
  expect(groupCalls(await issuedCalls(secondPage, indexer))).toEqual([]);

  held.release();
  await expect(page.locator('#perf-load-results .alert-success')).toContainText('3,000 documents loaded');
  await expect(second.overview).toContainText('Database: alpha');
  await expect(second.queryResults).toHaveText('No results found');

  const pageOf = (c) => (c.page === page ? 'first' : 'second');
  const groups = indexer.calls.filter((c) => groupCalls([c]).length).map((c) => `${pageOf(c)} ${groupCalls([c])[0]}`);
  expect(groups).toEqual([
    'first db.select alpha', 'first db.info', 'first schema.get',
    'first db.delete', 'first db.create', 'first db.select perf_test',
    'first doc.add_batch', 'first doc.add_batch', 'first doc.add_batch', 'first index.commit', 'first index.reload',
    'second db.select alpha', 'second db.info', 'second schema.get', 'second db.select alpha', 'second search.query',
  ]);
  const counts = Object.fromEntries((await indexer.rpc('db.list')).databases.map((db) => [db.name, db.doc_count]));
  expect(counts).toEqual({ alpha: 0, perf_test: 3000 });
  await secondPage.close();
  expect(errors).toEqual([]);
});
