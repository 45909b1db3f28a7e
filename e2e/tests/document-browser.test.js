// The document browser of the Documents pane: pages of the selected database's documents, and
// deleting one by a field that names it.
import AxeBuilder from '@axe-core/playwright';
import { test, expect, dashboard, issuedCalls, rpcError, DEFAULT_FIELDS } from '../support/fixtures.js';

const docsOf = (count, from = 1) => Array.from({ length: count }, (_, i) => ({
  id: `doc-${from + i}`, title: `title ${from + i}`, body: `body of document ${from + i}`,
}));

function browser(page) {
  const results = page.locator('#doc-browser-results');
  return {
    show: page.getByRole('button', { name: 'Show Documents' }),
    pageSize: page.getByLabel('Per page'),
    field: page.getByLabel('Delete by field'),
    first: page.getByRole('button', { name: 'First page' }),
    previous: page.getByRole('button', { name: 'Previous page' }),
    next: page.getByRole('button', { name: 'Next page' }),
    last: page.getByRole('button', { name: 'Last page' }),
    label: page.locator('#doc-browser-page'),
    note: page.locator('#doc-browser-note'),
    results,
    documents: results.locator('li pre'),
    async shownDocs() {
      return (await this.documents.allTextContents()).map((text) => JSON.parse(text));
    },
    deleteButton: (field, value) => page.getByRole('button', { name: `Delete the document whose ${field} is ${value}`, exact: true }),
  };
}

// Opens the Documents pane on `db` (selected at start-up) and shows its first page.
async function openBrowser(page, dashboardUrl, { pageSize = '20' } = {}) {
  await page.goto(dashboardUrl);
  const d = dashboard(page);
  await expect(d.overview).toContainText('Database:');
  await d.openTab('Documents');
  const b = browser(page);
  await b.pageSize.selectOption(pageSize);
  await b.show.click();
  await expect(b.label).not.toHaveText('');
  return b;
}

// The calls of groups on the selected database, without the polls.
const groupCalls = (calls) => calls
  .filter((c) => !['server.ping', 'server.stats', 'db.list'].includes(c.method))
  .map((c) => (c.method === 'db.select' ? `db.select ${c.params.name}` : c.method));

test.describe('paging', () => {
  for (const pageSize of [20, 50, 100]) {
    test(`by ${pageSize}, every document of the database once, in pages that say where they are`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('demo', { docs: docsOf(230) });
      const b = await openBrowser(page, dashboardUrl, { pageSize: String(pageSize) });
      const pages = Math.ceil(230 / pageSize);
      const seen = [];
      for (let number = 1; ; number++) {
        await expect(b.label).toHaveText(`demo: page ${number} of ${pages} (230 document(s))`);
        const docs = await b.shownDocs();
        expect(docs.length).toBe(number < pages ? pageSize : 230 - (pages - 1) * pageSize);
        seen.push(...docs.map((doc) => doc.id));
        await expect(b.first).toBeEnabled({ enabled: number > 1 });
        await expect(b.previous).toBeEnabled({ enabled: number > 1 });
        await expect(b.last).toBeEnabled({ enabled: number < pages });
        if (number === pages) {
          await expect(b.next).toBeDisabled();
          break;
        }
        await b.next.click();
      }
      const [listed] = (await indexer.rpc('db.list')).databases;
      expect(seen).toHaveLength(listed.doc_count);
      expect(new Set(seen)).toEqual(new Set(docsOf(230).map((doc) => doc.id)));

      // All documents from each page's offset.
      expect(indexer.callsOf('search.query').map((c) => c.params)).toEqual(Array.from({ length: pages }, (_, i) => (
        { query: { type: 'all' }, limit: pageSize, offset: i * pageSize })));
      // Each page is its own group; the first also reads the schema for the fields to delete by.
      expect(groupCalls(await issuedCalls(page, indexer))).toEqual([
        'db.select demo', 'db.info', 'schema.get',
        'db.select demo', 'schema.get', 'search.query',
        ...Array(pages - 1).fill(['db.select demo', 'search.query']).flat(),
      ]);

      await b.first.click();
      await expect(b.label).toHaveText(`demo: page 1 of ${pages} (230 document(s))`);
      await b.last.click();
      await expect(b.label).toHaveText(`demo: page ${pages} of ${pages} (230 document(s))`);
      await b.previous.click();
      await expect(b.label).toHaveText(`demo: page ${pages - 1} of ${pages} (230 document(s))`);
    });
  }

  test('a new page size keeps the first document on show within its page', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('demo', { docs: docsOf(120) });
    const b = await openBrowser(page, dashboardUrl);
    await b.next.click();
    await b.next.click();
    await b.next.click();
    await expect(b.label).toHaveText('demo: page 4 of 6 (120 document(s))');
    await b.pageSize.selectOption('50');
    await expect(b.label).toHaveText('demo: page 2 of 3 (120 document(s))');
    expect((await b.shownDocs()).map((doc) => doc.id)).toContain('doc-61');
  });

  test('nothing is asked of the indexer until the operator shows documents', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha', { docs: docsOf(3) });
    await indexer.createDatabase('beta', { docs: docsOf(3) });
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: alpha');
    await d.openTab('Documents');
    await d.selector.selectOption('beta');
    await expect(d.overview).toContainText('Database: beta');
    await expect(browser(page).results).toHaveText('Show the documents of the selected database, a page at a time');
    expect(indexer.callsOf('search.query')).toEqual([]);
  });

  test('follows the selected database, from its first page', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha', { docs: docsOf(3) });
    await indexer.createDatabase('beta', { docs: docsOf(25, 100) });
    const b = await openBrowser(page, dashboardUrl);
    await expect(b.label).toHaveText('alpha: page 1 of 1 (3 document(s))');
    const d = dashboard(page);
    await d.selector.selectOption('beta');
    await expect(b.label).toHaveText('beta: page 1 of 2 (25 document(s))');
    await b.next.click();
    await expect(b.label).toHaveText('beta: page 2 of 2 (25 document(s))');
    expect((await b.shownDocs()).map((doc) => doc.id)).toEqual(['doc-120', 'doc-121', 'doc-122', 'doc-123', 'doc-124']);

    await d.selector.selectOption('');
    await expect(b.results).toHaveText('Select a database to browse its documents');
    await expect(b.label).toHaveText('');
    for (const button of [b.first, b.previous, b.next, b.last]) await expect(button).toBeDisabled();
    await expect(b.field).toBeDisabled();

    const before = (await issuedCalls(page, indexer)).length;
    await d.selector.selectOption('alpha');
    await expect(b.label).toHaveText('alpha: page 1 of 1 (3 document(s))');
    // The overview's group is queued first, then the browser's, each beginning with its db.select.
    expect(groupCalls((await issuedCalls(page, indexer)).slice(before)))
      .toEqual(['db.select alpha', 'db.info', 'schema.get', 'db.select alpha', 'schema.get', 'search.query']);
  });

  test('an empty database, and an error, leave nothing to page', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    const b = await openBrowser(page, dashboardUrl);
    await expect(b.label).toHaveText('alpha: no documents');
    await expect(b.results).toHaveText('No documents in alpha');
    indexer.on('search.query', () => rpcError('the index is being rebuilt'));
    await b.show.click();
    await expect(b.results.locator('.alert-danger')).toHaveText('Error: the index is being rebuilt');
    await expect(b.label).toHaveText('');
    for (const button of [b.first, b.previous, b.next, b.last]) await expect(button).toBeDisabled();
  });
});

test.describe('deleting', () => {
  test('by id: the document is gone, and the emptied last page gives way to the one before', async ({ page, dashboardUrl, indexer, dialogs }) => {
    await indexer.createDatabase('demo', { docs: docsOf(21) });
    const b = await openBrowser(page, dashboardUrl);
    await expect(b.field).toHaveValue('id');
    await b.last.click();
    await expect(b.label).toHaveText('demo: page 2 of 2 (21 document(s))');
    const before = indexer.calls.length;
    await b.deleteButton('id', 'doc-21').click();
    await expect(b.note).toHaveText('Deleted every document whose id is "doc-21"');
    await expect(b.label).toHaveText('demo: page 1 of 1 (20 document(s))');
    expect(dialogs.map((x) => x.message)).toEqual(['Delete every document whose id is "doc-21" from database "demo"?']);

    const group = indexer.calls.slice(before).filter((c) => !['server.ping', 'server.stats', 'db.list'].includes(c.method));
    expect(group.map((c) => [c.method, c.params])).toEqual([
      ['db.select', { name: 'demo' }],
      ['doc.delete', { field: 'id', value: 'doc-21' }],
      ['index.commit', {}],
      ['index.reload', {}],
      ['search.count', { query: { type: 'term', field: 'id', value: 'doc-21' } }],
      ['search.query', { query: { type: 'all' }, limit: 20, offset: 20 }],
      ['search.query', { query: { type: 'all' }, limit: 20, offset: 0 }],
    ]);
    // Not found again, by the browser or by the indexer.
    expect((await b.shownDocs()).map((doc) => doc.id)).not.toContain('doc-21');
    await indexer.rpc('db.select', { name: 'demo' });
    expect(await indexer.rpc('search.count', { query: { type: 'term', field: 'id', value: 'doc-21' } })).toEqual({ count: 0 });
    expect((await indexer.rpc('db.list')).databases[0].doc_count).toBe(20);
    // The Delete button went with its page; the keyboard goes on from the outcome.
    await expect(b.note).toBeFocused();
  });

  test('declining the confirmation sends nothing', async ({ page, dashboardUrl, indexer, dialogs }) => {
    await indexer.createDatabase('demo', { docs: docsOf(2) });
    const b = await openBrowser(page, dashboardUrl);
    dialogs.confirmAnswers.push(false);
    await b.deleteButton('id', 'doc-1').click();
    await expect.poll(() => dialogs.length).toBe(1);
    await expect(b.documents).toHaveCount(2);
    expect(indexer.callsOf('doc.delete')).toEqual([]);
    expect((await indexer.rpc('db.list')).databases[0].doc_count).toBe(2);
  });

  test("an indexer that accepts the deletion but keeps the document is not taken at its word", async ({ page, dashboardUrl, indexer, dialogs }) => {
    await indexer.createDatabase('demo', { docs: docsOf(2) });
    const b = await openBrowser(page, dashboardUrl);
    indexer.on('doc.delete', () => ({ success: true }));
    await b.deleteButton('id', 'doc-1').click();
    await expect(b.note.locator('.alert-danger'))
      .toHaveText('The indexer accepted the deletion, but 1 document(s) whose id is "doc-1" are still found');
    await expect(b.documents).toHaveCount(2);
  });

  test('a failed step is shown, and the page stays', async ({ page, dashboardUrl, indexer, dialogs }) => {
    await indexer.createDatabase('demo', { docs: docsOf(2) });
    const b = await openBrowser(page, dashboardUrl);
    indexer.on('index.commit', () => rpcError('disk full'));
    await b.deleteButton('id', 'doc-2').click();
    await expect(b.note).toHaveText('Error: disk full');
    await expect(b.label).toHaveText('demo: page 1 of 1 (2 document(s))');
    expect(indexer.callsOf('search.count')).toEqual([]);
  });

  test('offers the stored str fields, id first, and deletes by the one chosen', async ({ page, dashboardUrl, indexer, dialogs }) => {
    const fields = [
      { name: 'title', type: 'text', stored: true, indexed: true },
      { name: 'sku', type: 'str', stored: true, indexed: true },
      { name: 'views', type: 'u64', stored: true, indexed: true },
      { name: 'secret', type: 'str', stored: false, indexed: true },
      { name: 'id', type: 'str', stored: true, indexed: true },
    ];
    await indexer.createDatabase('demo', {
      fields,
      docs: [{ id: 'a', sku: 'S-1', title: 'one', views: 1 }, { id: 'b', title: 'no sku', views: 2 }],
    });
    const b = await openBrowser(page, dashboardUrl);
    await expect(b.field.locator('option')).toHaveText(['id', 'sku']);
    await b.field.selectOption('sku');
    await expect(b.results.getByText('No sku to delete it by')).toHaveCount(1);
    await b.deleteButton('sku', 'S-1').click();
    await expect(b.note).toHaveText('Deleted every document whose sku is "S-1"');
    expect(indexer.callsOf('doc.delete').map((c) => c.params)).toEqual([{ field: 'sku', value: 'S-1' }]);
    expect((await b.shownDocs()).map((doc) => doc.id)).toEqual(['b']);
  });

  test('a schema without a str field offers no deletion', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('demo', {
      fields: [{ name: 'title', type: 'text', stored: true, indexed: true }],
      docs: [{ title: 'one' }],
    });
    const b = await openBrowser(page, dashboardUrl);
    await expect(b.field).toBeDisabled();
    await expect(b.field).toHaveText('No str field');
    await expect(b.results.getByRole('button', { name: /^Delete/ })).toHaveCount(0);
    await expect(b.documents).toHaveText([JSON.stringify({ title: 'one' }, null, 2)]);
  });
});

test('a document is copied as the indented JSON shown', async ({ page, context, dashboardUrl, indexer }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(dashboardUrl).origin });
  await indexer.createDatabase('demo', { docs: docsOf(2) });
  const b = await openBrowser(page, dashboardUrl);
  await page.getByRole('button', { name: 'Copy document 2', exact: true }).click();
  await expect(b.note).toHaveText('Copied to the clipboard');
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(JSON.stringify(docsOf(1, 2)[0], null, 2));
});

const MARKUP = '<img src="x" onerror="window.pwned=1"><b>&amp;</b>';

test('markup in documents and field names is shown as text', async ({ page, dashboardUrl, indexer, dialogs }) => {
  await indexer.createDatabase('demo', { docs: docsOf(1) });
  // The indexer refuses such field names, so they live in these replies.
  const doc = { [MARKUP]: `</pre>${MARKUP}`, title: MARKUP };
  indexer
    .on('schema.get', () => ({ fields: [...DEFAULT_FIELDS, { name: MARKUP, type: 'str', stored: true, indexed: true }] }))
    .on('search.query', () => ({ total_hits: 1, took_ms: 1, hits: [{ score: 1, doc }] }))
    .on('doc.delete', () => rpcError(MARKUP));
  const b = await openBrowser(page, dashboardUrl);
  await expect(b.documents).toHaveText([JSON.stringify(doc, null, 2)]);
  await b.field.selectOption(MARKUP);
  await expect(b.field.locator('option')).toHaveText(['id', MARKUP]);
  await b.deleteButton(MARKUP, `</pre>${MARKUP}`).click();
  await expect(b.note).toHaveText(`Error: ${MARKUP}`);
  expect(dialogs.map((x) => x.message)).toEqual([`Delete every document whose ${MARKUP} is "</pre>${MARKUP}" from database "demo"?`]);
  await expect(page.locator('#doc-browser img, #doc-browser b')).toHaveCount(0);
  expect(await page.evaluate(() => window.pwned)).toBeUndefined();
});

test('the keyboard pages and deletes', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('demo', { docs: docsOf(45) });
  await page.goto(dashboardUrl);
  const d = dashboard(page);
  await expect(d.overview).toContainText('Database: demo');
  await d.openTab('Documents');
  const b = browser(page);
  await b.show.focus();
  await page.keyboard.press('Enter');
  await expect(b.label).toHaveText('demo: page 1 of 3 (45 document(s))');
  // First and Previous are disabled on the first page, so the next stop is Next.
  await page.keyboard.press('Tab');
  await expect(b.next).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(b.label).toHaveText('demo: page 2 of 3 (45 document(s))');
  await expect(b.next).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(b.label).toHaveText('demo: page 3 of 3 (45 document(s))');
  // Next is disabled on the last page: the focus moves to the page line, between the pager and the list.
  await expect(b.label).toBeFocused();
  await page.keyboard.press('Shift+Tab');
  await expect(b.previous).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(b.label).toHaveText('demo: page 2 of 3 (45 document(s))');

  await page.getByRole('button', { name: 'Copy document 21', exact: true }).focus();
  await page.keyboard.press('Tab');
  await expect(page.getByRole('button', { name: 'Edit the document whose id is doc-21', exact: true })).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(b.deleteButton('id', 'doc-21')).toBeFocused();
  page.once('dialog', (dialog) => dialog.accept());
  await page.keyboard.press('Enter');
  await expect(b.note).toHaveText('Deleted every document whose id is "doc-21"');
  await expect(b.note).toBeFocused();
});

test.describe('accessibility', () => {
  for (const mode of ['dark', 'light']) {
    test(`axe finds nothing serious in the browser in the ${mode} mode`, async ({ page, dashboardUrl, indexer, dialogs }) => {
      await indexer.createDatabase('demo', { docs: [...docsOf(30), { id: 'long', title: 'x'.repeat(400), body: `a ${'y'.repeat(300)}` }] });
      await page.addInitScript((wanted) => {
        addEventListener('DOMContentLoaded', () => postMessage({ type: 'kelo:theme', mode: wanted }, '*'));
      }, mode);
      const b = await openBrowser(page, dashboardUrl);
      await expect(page.locator('html')).toHaveAttribute('data-bs-theme', mode);
      await b.next.click();
      await b.deleteButton('id', 'doc-21').click();
      await expect(b.note.locator('.alert-success')).toBeVisible();
      await expect(page.locator('#doc-browser-copy')).toBeVisible();
      const { violations } = await new AxeBuilder({ page }).analyze();
      expect(violations.filter((v) => ['serious', 'critical'].includes(v.impact))
        .map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }))).toEqual([]);
    });
  }
});
