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
      await expect(d.overview.getByRole('status')).toHaveText('Loading database info...');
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

// Web Locks, and the lease that stands in for them where a browser offers none, are shared by
// the tabs of one browser profile, so the second tab is a page of the same context.
for (const { name: mode, withoutLocks } of lockModes) {
  test(`a second tab waits for the load of the first, which keeps every document, ${mode}`, async ({ page, context, dashboardUrl, indexer }) => {
    if (withoutLocks) await context.addInitScript(() => { delete Navigator.prototype.locks; });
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
    expect(await secondPage.evaluate(() => typeof navigator.locks)).toBe(withoutLocks ? 'undefined' : 'object');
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
      'first db.delete', 'first db.create',
      ...Array(3).fill(['first db.select perf_test', 'first doc.add_batch']).flat(), 'first index.commit', 'first index.reload',
      'second db.select alpha', 'second db.info', 'second schema.get', 'second db.select alpha', 'second search.query',
    ]);
    const counts = Object.fromEntries((await indexer.rpc('db.list')).databases.map((db) => [db.name, db.doc_count]));
    expect(counts).toEqual({ alpha: 0, perf_test: 3000 });
    await secondPage.close();
    expect(errors).toEqual([]);
  });
}

// Without Web Locks, a tab that goes away in the middle of a group, as a closed or crashed one
// does, holds the others for one lease at most (a second here, by the page's test hook).
test('without Web Locks, a tab closed during its group keeps the others waiting for one lease only', async ({ page, context, dashboardUrl, indexer }) => {
  await context.addInitScript(() => {
    delete Navigator.prototype.locks;
    window.KELO_TAB_LOCK_LEASE_MS = 1000;
  });
  await indexer.createDatabase('alpha');
  const held = indexer.hold('db.info');
  await page.goto(dashboardUrl);
  await held.arrived;
  const secondPage = await context.newPage();
  await secondPage.goto(dashboardUrl);
  const second = dashboard(secondPage);
  await expect(second.overview).toHaveText('Waiting for another tab using this indexer to finish...');
  // Renewed while the tab lives: past the end of the first lease the second still waits. (What
  // must not happen can only be waited for.)
  await secondPage.waitForTimeout(1500);
  await expect(second.overview).toHaveText('Waiting for another tab using this indexer to finish...');
  await page.close();
  await expect(second.overview).toContainText('Database: alpha', { timeout: 5000 });
  held.release();
  await secondPage.close();
});

// Another browser profile shares no lock with this one. A query there between two batches of a
// load here selects its own database; the load selects perf_test again before its next batch.
test('a query from another browser profile between two batches leaves the rest of a load in perf_test', async ({ page, otherProfile, dashboardUrl, indexer }) => {
  await indexer.createDatabase('ops', { docs: [{ id: 'o1' }, { id: 'o2' }] });
  await page.goto(dashboardUrl);
  const first = dashboard(page);
  await expect(first.overview).toContainText('Database: ops');
  const otherPage = await otherProfile.newPage();
  await otherPage.goto(dashboardUrl);
  const other = dashboard(otherPage);
  await expect(other.overview).toContainText('Database: ops');

  // The first batch reaches the indexer, and its answer waits for the other profile's query.
  let batchDone;
  const firstBatch = new Promise((resolve) => { batchDone = resolve; });
  let answer;
  const answered = new Promise((resolve) => { answer = resolve; });
  indexer.once('doc.add_batch', async (params, call) => {
    const reply = await indexer.forward(call);
    batchDone();
    await answered;
    return reply;
  });
  await first.openTab('Perf Test');
  await page.locator('#perf-doc-count').fill('3000');
  await page.locator('#perf-batch-size').fill('1000');
  await page.getByRole('button', { name: 'Run Load Test' }).click();
  await firstBatch;
  await other.runQuery();
  await expect(other.queryResults).toContainText('Found 2 document(s)');
  answer();

  await expect(page.locator('#perf-load-results .alert-success')).toContainText('3,000 documents loaded');
  const counts = Object.fromEntries((await indexer.rpc('db.list')).databases.map((db) => [db.name, db.doc_count]));
  expect(counts).toEqual({ ops: 2, perf_test: 3000 });
});
