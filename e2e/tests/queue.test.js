// Groups of calls that start with db.select run one after another, page-wide, so no group's
// selection lands between another group's db.select and its last call.
import { test, expect, dashboard, issuedCalls, rpcError } from '../support/fixtures.js';

const groupCalls = (calls) => calls
  .filter((c) => !['server.ping', 'server.stats', 'db.list'].includes(c.method))
  .map((c) => (c.method === 'db.select' ? `db.select ${c.params.name}` : c.method));

test.describe('one group at a time', () => {
  const laterActions = [
    {
      name: 'a selection',
      act: (d) => d.selector.selectOption('beta'),
      calls: ['db.select beta', 'db.info', 'schema.get'],
      settled: (d) => expect(d.overview).toContainText('Database: beta'),
    },
    {
      name: 'a query',
      act: (d) => d.runQuery(),
      calls: ['db.select alpha', 'search.query'],
      settled: (d) => expect(d.queryResults).toContainText('Found 3 document(s)'),
    },
    {
      name: 'an addition of documents',
      act: (d) => d.addDocuments('[{"id": "new"}]'),
      calls: ['db.select alpha', 'doc.add_batch'],
      settled: (d) => expect(d.docsResults).toHaveText('Successfully added 1 document(s)'),
    },
  ];
  for (const { name, act, calls, settled } of laterActions) {
    test(`${name} made while the overview loads waits for it`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha', { docs: [{}, {}, {}] });
      await indexer.createDatabase('beta', { docs: [{}] });
      const held = indexer.hold('db.info');
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await held.arrived;
      await act(d);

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
