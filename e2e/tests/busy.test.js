// One action at a time per control: a button that starts an operation is disabled, with a spinner,
// from the keypress or click until the operation ends, so a second press starts nothing; then the
// keyboard is back on it.
import { test, expect, dashboard, openDashboard } from '../support/fixtures.js';

// Each control: how to reach it with `demo` selected, the call its operation makes (held until the
// second press has been tried), and what shows the operation ended.
const controls = [
  {
    name: 'Add Documents',
    method: 'doc.add_batch',
    reach: (d) => d.openTab('Documents').then(() => d.docsInput.fill('[{"id": "a"}, {"id": "b"}]')),
    ended: async (d, indexer) => {
      await expect(d.docsResults).toHaveText('Successfully added 2 document(s)');
      // Committed once: two documents, not four.
      await expect.poll(() => indexer.rpc('db.list').then((r) => r.databases[0].doc_count)).toBe(2);
    },
  },
  {
    name: 'Execute Query',
    method: 'search.query',
    reach: (d) => d.openTab('Query'),
    // The same query asked for again from the keyboard joins the one under way.
    again: (d, page) => page.locator('#query-value').press('Control+Enter'),
    ended: (d) => expect(d.queryResults).toHaveText('No results found'),
    // The keyboard went on to the field.
    focusAfter: false,
  },
  {
    name: 'Count Only',
    method: 'search.count',
    reach: (d) => d.openTab('Query'),
    ended: (d, indexer, page) => expect(page.locator('#query-count')).toContainText('0 document(s) match'),
  },
  {
    name: 'Refresh',
    method: 'db.list',
    ended: (d) => expect(d.selector.locator('option')).toHaveCount(2),
  },
  {
    name: 'Create',
    method: 'db.create',
    // The dialog closes at the end, so found where it is, not by what a user sees.
    locate: (page) => page.locator('#createDbModal button[type=submit]'),
    reach: async (d, page) => {
      await d.openCreateModal();
      await page.locator('#db-name').fill('fresh');
    },
    ended: (d) => expect(d.modal).toBeHidden(),
    focusAfter: false,
  },
  {
    name: 'Delete',
    method: 'db.delete',
    ended: (d) => expect(d.selector).toHaveValue(''),
  },
  {
    name: 'Show Documents',
    method: 'search.query',
    reach: (d) => d.openTab('Documents'),
    ended: (d, indexer, page) => expect(page.locator('#doc-browser-page')).toHaveText('demo: no documents'),
  },
  {
    name: 'Send',
    method: 'db.info',
    reach: async (d, page) => {
      await d.openTab('API Docs');
      await page.getByLabel('Method', { exact: true }).fill('db.info');
    },
    ended: (d, indexer, page) => expect(page.locator('#console-reply p')).toHaveText(/^db\.info answered in/),
  },
  {
    name: 'Download OpenRPC JSON',
    method: 'rpc.discover',
    reach: (d) => d.openTab('API Docs'),
    ended: async () => {},
  },
  {
    name: 'Run Load Test',
    method: 'doc.add_batch',
    reach: async (d, page) => {
      await d.openTab('Perf Test');
      await page.locator('#perf-doc-count').fill('10');
      await page.locator('#perf-batch-size').fill('10');
    },
    ended: (d, indexer, page) => expect(page.locator('#perf-load-results')).toContainText('10 documents loaded'),
  },
  {
    name: 'Cleanup',
    method: 'db.delete',
    reach: async (d, page, indexer) => {
      await indexer.createDatabase('perf_test');
      await d.openTab('Perf Test');
    },
    ended: async (d, indexer) => expect.poll(() => indexer.databaseNames()).toEqual(['demo']),
  },
];

for (const { name, method, locate, reach = async () => {}, again, ended, focusAfter = true } of controls) {
  test(`${name} is busy until its operation ends`, async ({ page, dashboardUrl, indexer, dialogs }) => {
    await indexer.createDatabase('demo');
    const d = await openDashboard(page, dashboardUrl, 'demo');
    await reach(d, page, indexer);
    const button = locate ? locate(page) : page.getByRole('button', { name });
    const held = indexer.hold(method);
    const before = indexer.callsOf(method).length;
    await button.focus();
    await page.keyboard.press('Enter');
    await held.arrived;
    await expect(button).toBeDisabled();
    await expect(button).toHaveAttribute('aria-busy', 'true');
    await expect(button.locator('.spinner-border')).toBeVisible();
    await button.evaluate((b) => b.click());
    if (again) await again(dashboard(page), page);
    held.release();
    await ended(d, indexer, page);
    await expect(button).toBeEnabled();
    await expect(button.locator('.spinner-border')).toHaveCount(0);
    await expect(button).not.toHaveAttribute('aria-busy');
    expect(indexer.callsOf(method).length - before).toBe(1);
    if (focusAfter) await expect(button).toBeFocused();
    expect(dialogs.filter((x) => x.type === 'alert' && x.message !== 'Database deleted successfully')).toEqual([]);
  });
}
