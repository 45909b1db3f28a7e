// Editing a document: from the document browser and the tables, as JSON checked against the
// schema, saved in its place (deleted by the field that names it, added, committed, the reader
// reloaded), and nothing lost from the editor when the indexer fails after the deletion.
import { test, expect, dashboard, openDashboard, rpcError } from '../support/fixtures.js';
import { SHOP_DOCS, SHOP_FIELDS, chooseTable } from '../support/hits.js';

const EDITED = { id: 'b', title: 'Red widget, repainted', price: 13 };

const places = [
  {
    name: 'the document browser',
    open: async (page) => {
      await dashboard(page).openTab('Documents');
      await page.getByRole('button', { name: 'Show Documents' }).click();
    },
    note: '#doc-browser-note',
    reload: ['db.select shop', 'search.query'],
  },
  {
    name: "the document browser's table",
    open: async (page) => {
      await dashboard(page).openTab('Documents');
      await chooseTable(page.locator('#doc-browser'));
      await page.getByRole('button', { name: 'Show Documents' }).click();
    },
    note: '#doc-browser-note',
    reload: ['db.select shop', 'search.query'],
  },
  {
    name: "the query's table",
    open: async (page) => {
      const d = dashboard(page);
      await d.openTab('Query');
      await chooseTable(page.locator('#tab-query'));
      await d.runQuery();
    },
    note: '#query-note',
    reload: ['db.select shop', 'search.query'],
  },
];

const groupCalls = (calls) => calls.filter((c) => !['server.ping', 'server.stats', 'db.list'].includes(c.method))
  .map((c) => (c.method === 'db.select' ? `db.select ${c.params.name}` : c.method));

const stored = async (indexer, id) => (await indexer.rpc('search.query', { query: { type: 'term', field: 'id', value: id } })).hits.map((h) => h.doc);

for (const place of places) {
  test(`a document edited from ${place.name} replaces the old one, after a confirmation naming the database and the id`, async ({ page, dashboardUrl, indexer, dialogs }) => {
    await indexer.createDatabase('shop', { docs: SHOP_DOCS, fields: SHOP_FIELDS });
    await openDashboard(page, dashboardUrl, 'shop');
    await place.open(page);
    await page.getByRole('button', { name: 'Edit the document whose id is b' }).click();
    const dialog = page.getByRole('dialog');
    const editor = dialog.getByLabel('Document (JSON)');
    await expect(editor).toBeFocused();
    expect(JSON.parse(await editor.inputValue())).toEqual({ id: 'b', title: 'Red widget', price: 12 });
    await expect(dialog.locator('#doc-edit-check')).toHaveText('Fits the schema of shop');
    // What the indexer does not store cannot be shown, and the save replaces the whole document.
    await expect(dialog.locator('#doc-edit-unstored')).toHaveText(
      'Not stored by the indexer, so not shown here and empty after the save unless written in: secret');
    await editor.fill(JSON.stringify(EDITED, null, 2));
    const before = indexer.calls.length;
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect(dialog).toBeHidden();
    await expect(page.locator(place.note)).toHaveText('Saved the document whose id is "b" in shop');
    expect(dialogs.map((x) => x.message)).toEqual(['Replace the document whose id is "b" in database "shop"? '
      + 'Every document whose id is "b" is deleted and the edited one added in their place.']);
    // The view is read again once the note is shown.
    await expect.poll(() => groupCalls(indexer.calls.slice(before)).slice(0, 5 + place.reload.length))
      .toEqual(['db.select shop', 'doc.delete', 'doc.add_batch', 'index.commit', 'index.reload', ...place.reload]);
    const calls = indexer.calls.slice(before);
    expect(calls.find((c) => c.method === 'doc.delete').params).toEqual({ field: 'id', value: 'b' });
    expect(calls.find((c) => c.method === 'doc.add_batch').params).toEqual({ documents: [EDITED] });
    expect(await stored(indexer, 'b')).toEqual([EDITED]);
    expect((await indexer.rpc('db.list')).databases[0].doc_count).toBe(4);
    // The view shows the document as it is now.
    await expect(page.getByText('Red widget, repainted')).toBeVisible();
  });
}

test('an edit that does not fit the schema sends nothing; one the indexer fails after the deletion stays in the editor', async ({ page, dashboardUrl, indexer, dialogs }) => {
  await indexer.createDatabase('shop', { docs: SHOP_DOCS, fields: SHOP_FIELDS });
  await openDashboard(page, dashboardUrl, 'shop');
  await places[0].open(page);
  await page.getByRole('button', { name: 'Edit the document whose id is b' }).click();
  const dialog = page.getByRole('dialog');
  const editor = dialog.getByLabel('Document (JSON)');
  const save = dialog.getByRole('button', { name: 'Save' });
  const check = dialog.locator('#doc-edit-check');
  for (const [text, problem] of [
    ['{"id": "b", "colour": "red"}', 'Not saved as it is: field "colour" is not in the schema'],
    ['{"id": "b", "price": "13"}', 'Not saved as it is: field "price" needs a value of type f64'],
    ['{"id": "b",', /^Not JSON: /],
  ]) {
    await editor.fill(text);
    await expect(check).toHaveText(problem);
    await expect(editor).toHaveAttribute('aria-invalid', 'true');
    await save.click();
    await expect(editor).toBeFocused();
  }
  expect(dialogs).toEqual([]);
  expect(indexer.callsOf('doc.delete')).toEqual([]);

  const text = JSON.stringify(EDITED, null, 2);
  await editor.fill(text);
  indexer.once('doc.add_batch', () => rpcError('disk full'));
  await save.click();
  const outcome = dialog.locator('#doc-dialog-outcome');
  await expect(outcome).toHaveText('The old document is gone and the new one was not added: disk full. '
    + 'The edited text is kept here: correct it if need be and save again to add it.');
  await expect(outcome).toBeFocused();
  await expect(editor).toHaveValue(text);
  // The deletion is committed, so that what the page says holds.
  expect(await stored(indexer, 'b')).toEqual([]);
  // The page on show is read again after the outcome is shown.
  await expect.poll(() => {
    const sent = groupCalls(indexer.calls);
    return sent.slice(sent.indexOf('doc.delete') - 1);
  }).toEqual([
    'db.select shop', 'doc.delete', 'doc.add_batch', 'index.commit', 'index.reload',
    'db.select shop', 'search.query',
  ]);

  // Saved again, it is added.
  await save.click();
  await expect(dialog).toBeHidden();
  expect(await stored(indexer, 'b')).toEqual([EDITED]);
});

test('without a str field to find a document by, Edit is not offered, and the page says why', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('plain', {
    docs: [{ title: 'one', n: 1 }],
    fields: [{ name: 'title', type: 'text', stored: true, indexed: true }, { name: 'n', type: 'u64', stored: true, indexed: true }],
  });
  const d = await openDashboard(page, dashboardUrl, 'plain');
  await places[0].open(page);
  const results = page.locator('#doc-browser-results');
  await expect(results).toContainText('Edit and Delete need a stored, indexed str field to find a document by, and this schema has none.');
  await expect(results.getByRole('button', { name: /^Edit/ })).toHaveCount(0);

  await d.openTab('Query');
  await chooseTable(page.locator('#tab-query'));
  await d.runQuery();
  await expect(d.queryResults).toContainText('Edit is not offered: no stored, indexed str field of the schema names a document.');
  await expect(d.queryResults.getByRole('columnheader')).toHaveText(['#', 'Score', 'title', 'n']);
  await d.queryResults.getByRole('button', { name: 'Open hit 1' }).click();
  const dialog = page.getByRole('dialog');
  await expect(dialog.locator('#doc-dialog-note')).toHaveText('Edit is not offered: no stored, indexed str field of the schema names a document.');
  await expect(dialog.getByRole('button', { name: 'Edit' })).toBeHidden();
});
