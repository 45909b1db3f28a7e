// Views that follow the data: the selector's counts after the page changes data, the list after a
// console call that adds, removes or closes a database, the overview's word on documents not yet
// committed, and the count line of an earlier query.
import { test, expect, dashboard, openDashboard } from '../support/fixtures.js';

const SCHEMA = { fields: [{ name: 'id', type: 'str', stored: true, indexed: true }] };

test("the selector's counts follow an addition of documents and a deletion from the browser", async ({ page, dashboardUrl, indexer, dialogs }) => {
  await indexer.createDatabase('ops');
  const d = await openDashboard(page, dashboardUrl, 'ops');
  await expect(d.selector.locator('option:checked')).toHaveText('ops (0 docs)');
  await d.addDocuments('[{"id": "a"}, {"id": "b"}]');
  await expect(d.docsResults).toHaveText('Successfully added 2 document(s)');
  await expect(d.selector.locator('option:checked')).toHaveText('ops (2 docs)');
  await page.getByRole('button', { name: 'Show Documents' }).click();
  await page.getByRole('button', { name: 'Delete the document whose id is a' }).click();
  await expect(page.locator('#doc-browser-note')).toHaveText('Deleted every document whose id is "a"');
  await expect(d.selector.locator('option:checked')).toHaveText('ops (1 docs)');
});

const consoleCalls = [
  { method: 'db.create', params: { name: 'fresh', schema: SCHEMA }, listed: ['ops (0 docs)', 'fresh (0 docs)'], selected: 'ops' },
  // Deleting the selected database leaves nothing selected and the overview's placeholder, as Delete does.
  { method: 'db.delete', params: { name: 'ops' }, listed: [], selected: '' },
  { method: 'db.close', params: { name: 'ops' }, listed: ['ops (0 docs)'], selected: 'ops' },
];
for (const { method, params, listed, selected } of consoleCalls) {
  test(`the list is loaded again after the console's ${method}`, async ({ page, dashboardUrl, indexer, dialogs }) => {
    await indexer.createDatabase('ops');
    const d = await openDashboard(page, dashboardUrl, 'ops');
    // Made behind the page's back, so that only a new list shows it.
    await indexer.createDatabase('other');
    await d.openTab('API Docs');
    await page.getByLabel('Method', { exact: true }).fill(method);
    await page.getByLabel('Params (JSON)').fill(JSON.stringify(params));
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await expect(page.locator('#console-reply p')).toHaveText(new RegExp(`^${method.replace('.', '\\.')} answered in`));
    const names = (texts) => [...texts].sort();
    await expect.poll(async () => names(await d.selector.locator('option').allTextContents()))
      .toEqual(names(['-- Select Database --', 'other (0 docs)', ...listed]));
    await expect(d.selector).toHaveValue(selected);
    if (!selected) await expect(d.overview).toHaveText('Select a database to view details');
  });
}

const uncommitted = [
  { name: 'as db.info counts them', script: () => {} },
  {
    name: 'as a search counts fewer than db.info does',
    script: (indexer) => indexer
      .on('db.info', () => ({ name: 'ops', doc_count: 302, size_bytes: 0 }))
      .on('search.count', () => ({ count: 2 })),
  },
];
for (const { name, script } of uncommitted) {
  test(`the overview says how many documents are not yet committed, ${name}`, async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('ops', { docs: [{ id: '1' }, { id: '2' }] });
    // As a load that the page left by a reload leaves them: added, never committed.
    await indexer.rpc('doc.add_batch', { documents: Array.from({ length: 300 }, (_, i) => ({ id: `p${i}` })) });
    script(indexer);
    const d = await openDashboard(page, dashboardUrl, 'ops');
    await expect(d.overview.locator('.alert-warning'))
      .toHaveText('300 document(s) added but not yet committed: searches find them only after a commit');
    await indexer.rpc('index.commit');
    indexer.off('db.info').off('search.count');
    await d.selector.selectOption('');
    await d.selector.selectOption('ops');
    await expect(d.overview).toContainText('Documents: 302');
    await expect(d.overview.locator('.alert-warning')).toHaveCount(0);
  });
}

test('a new query clears the count of the one before', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('ops', { docs: [{ id: '1' }] });
  const d = await openDashboard(page, dashboardUrl, 'ops');
  await d.openTab('Query');
  await page.getByRole('button', { name: 'Count Only' }).click();
  const count = page.locator('#query-count');
  await expect(count).toHaveText('1 document(s) match {"type":"all"}');
  await d.runQuery({ type: 'term', field: 'id', value: '2' });
  await expect(dashboard(page).queryResults).toHaveText('No results found');
  await expect(count).toBeHidden();
  await expect(count).toBeEmpty();
});
