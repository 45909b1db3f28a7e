// The table view of hits in the Query pane: a column per stored field, chosen and ordered per
// database and kept over a reload with the view; sorting and a filter over the hits on show; the
// query's words marked as text; a row that opens its whole document.
import { test, expect, dashboard, openDashboard } from '../support/fixtures.js';
import { SHOP_DOCS, SHOP_FIELDS, chooseTable, hitTable } from '../support/hits.js';

test('the table of hits: columns from the schema, sorting and filtering the hits on show, chosen columns kept', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('shop', { docs: SHOP_DOCS, fields: SHOP_FIELDS });
  const d = await openDashboard(page, dashboardUrl, 'shop');
  await d.runQuery();
  // The view the page always had is the default.
  await expect(page.locator('#query-view-json')).toBeChecked();
  await expect(d.queryResults.locator('thead th')).toHaveText(['Score', 'Document']);

  await chooseTable(page.locator('#tab-query'));
  const t = hitTable(page);
  // The unstored field never comes back, so it starts hidden.
  await expect(t.heads).toHaveText(['#', 'Score', 'id', 'title', 'price', 'Actions']);
  expect(await t.ids()).toEqual(['a', 'b', 'c', 'd']);
  await expect(t.status).toHaveText('4 of 4 shown');
  await expect(d.queryResults).toContainText('Sorting and the filter cover only the 4 hits on show.');

  // Each click on a head: ascending, descending, then the indexer's order; missing values last.
  const sorts = [
    ['price', 'ascending', ['c', 'a', 'b', 'd']],
    ['price', 'descending', ['b', 'a', 'c', 'd']],
    ['price', 'none', ['a', 'b', 'c', 'd']],
    // Markup's "<" comes before letters.
    ['title', 'ascending', ['a', 'c', 'd', 'b']],
  ];
  for (const [column, sort, ids] of sorts) {
    await t.sortBy(column);
    await expect(t.head(column)).toHaveAttribute('aria-sort', sort);
    expect(await t.ids()).toEqual(ids);
  }
  await expect(t.status).toHaveText('4 of 4 shown, sorted by title, ascending');
  await t.unsort.click();
  expect(await t.ids()).toEqual(['a', 'b', 'c', 'd']);
  await expect(t.unsort).toBeHidden();

  await t.filter.fill('WIDGET');
  expect(await t.ids()).toEqual(['a', 'b']);
  await expect(t.status).toHaveText('2 of 4 shown');
  await t.filter.fill('nothing like it');
  await expect(t.table).toContainText('None of the hits on show holds "nothing like it"');
  await t.filter.fill('');

  // Columns chosen and moved from the keyboard.
  await t.columns.click();
  await page.getByRole('checkbox', { name: 'title' }).press('Space');
  await page.getByRole('button', { name: 'Move price up' }).click();
  await expect(page.getByRole('button', { name: 'Move price up' })).toBeFocused();
  await page.getByRole('button', { name: 'Move price up' }).press('Enter');
  await expect(t.heads).toHaveText(['#', 'Score', 'price', 'id', 'Actions']);
  await page.keyboard.press('Escape');

  // The view and the columns are the browser's to keep; the address runs the query again.
  await page.reload();
  await expect(dashboard(page).overview).toContainText('Database: shop');
  await expect(page.locator('#query-view-table')).toBeChecked();
  await expect(t.heads).toHaveText(['#', 'Score', 'price', 'id', 'Actions']);
  await t.columns.click();
  await page.getByRole('button', { name: 'Default columns' }).click();
  await expect(t.heads).toHaveText(['#', 'Score', 'id', 'title', 'price', 'Actions']);
});

test("the query's words are marked where they appear, as text, and a row opens its whole document", async ({ page, dashboardUrl, indexer }) => {
  const imageRequests = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname.endsWith('/x')) imageRequests.push(request.url());
  });
  await indexer.createDatabase('shop', { docs: SHOP_DOCS, fields: SHOP_FIELDS });
  const d = await openDashboard(page, dashboardUrl, 'shop');
  await d.openTab('Query');
  await chooseTable(page.locator('#tab-query'));
  await d.runQuery({ type: 'match', field: 'title', value: 'blue WIDGET' });
  const t = hitTable(page);
  await expect(t.heads).toHaveText(['#', 'Score', 'id', 'title', 'price', 'Actions']);
  const titles = t.table.locator('.hit-block .hit-row > :nth-child(4)');
  await expect(titles).toHaveCount(3);
  // Each word of a match, in any case, in every shown value, in <mark> elements; the markup
  // stays text.
  const marked = await titles.evaluateAll((cells) => cells.map((cell) => [...cell.childNodes]
    .map((node) => ({ MARK: `[${node.textContent}]`, '#text': node.textContent })[node.nodeName] ?? `<${node.nodeName}>`).join('')));
  expect(marked.sort()).toEqual([
    '<img src="x" onerror="window.pwned=1"><b>[Blue]</b> [widget]', 'Red [widget]', '[blue] gadget',
  ].sort());
  await expect(t.table.locator('img, b')).toHaveCount(0);

  // A row opens from the keyboard through its number, and from a click anywhere on it.
  const dialog = page.getByRole('dialog');
  await t.table.getByRole('button', { name: 'Open hit 1' }).focus();
  await page.keyboard.press('Enter');
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole('heading')).toHaveText('Hit 1 in shop');
  // Shown in full, the dialog has the keyboard.
  await expect(dialog).toBeFocused();
  const [first] = await t.ids();
  const { secret, ...stored } = SHOP_DOCS.find((doc) => doc.id === first);
  expect(JSON.parse(await dialog.locator('#doc-dialog-json').textContent())).toEqual(stored);
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();
  await t.table.locator('.hit-block .hit-row').nth(1).locator('.hit-cell').nth(3).click();
  await expect(dialog.getByRole('heading')).toHaveText('Hit 2 in shop');
  expect(await page.evaluate(() => window.pwned)).toBeUndefined();
  expect(imageRequests).toEqual([]);
});
