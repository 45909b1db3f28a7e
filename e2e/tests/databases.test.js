// Creating and deleting databases from the sidebar.
import { test, expect, dashboard, issuedCalls } from '../support/fixtures.js';

const DEFAULT_SCHEMA = {
  fields: [
    { name: 'id', type: 'str', stored: true, indexed: true },
    { name: 'title', type: 'text', stored: true, indexed: true },
    { name: 'body', type: 'text', stored: true, indexed: true },
  ],
};

test.describe('create database', () => {
  test('refuses a name of spaces and a schema that is not JSON, sending nothing', async ({ page, dashboardUrl, indexer }) => {
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await d.openCreateModal();
    const parserMessage = await page.evaluate(() => {
      try { JSON.parse('{"fields": [}'); } catch (e) { return e.message; }
      return null;
    });
    const cases = [
      { name: '   ', schema: null, shown: 'Please enter a database name.' },
      { name: 'books', schema: '{"fields": [}', shown: `Invalid JSON in schema: ${parserMessage}` },
    ];
    for (const { name, schema, shown } of cases) {
      await page.locator('#db-name').fill(name);
      if (schema !== null) await page.locator('#db-schema').fill(schema);
      await page.getByRole('button', { name: 'Create', exact: true }).click();
      await expect(d.createError).toHaveText(shown);
      await expect(d.createError).toHaveAttribute('class', 'alert alert-danger small');
      await expect(d.modal).toBeVisible();
    }
    expect((await issuedCalls(page, indexer)).map((c) => c.method)).not.toContain('db.create');
  });

  test('an indexer error stays in the modal until the next submission', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('books');
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await d.openCreateModal();
    await page.locator('#db-name').fill('books');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await expect(d.createError).toHaveText("Error: Database already exists: books");
    await expect(d.modal).toBeVisible();
    await expect(page.locator('#db-name')).toHaveValue('books');

    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect(d.modal).toBeHidden();
    await d.openCreateModal();
    await expect(d.createError).toBeVisible();
    await expect(d.createError).toHaveText("Error: Database already exists: books");

    // The next submission hides it first, whatever its outcome.
    indexer.hold('db.create');
    await page.locator('#db-name').fill('papers');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await expect(d.createError).toHaveAttribute('class', 'd-none');
  });

  test('success sends the trimmed name and the parsed schema, then reloads without selecting', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('books');
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.selector).toHaveValue('books');
    await d.openCreateModal();
    await page.locator('#db-name').fill('  papers  ');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await expect(d.modal).toBeHidden();
    await expect(d.selector.locator('option')).toHaveText(['-- Select Database --', 'books (0 docs)', 'papers (0 docs)']);
    await expect(d.selector).toHaveValue('books');
    await expect(page.locator('#db-name')).toHaveValue('');
    await expect(d.dbCount).toHaveText('2');

    const calls = await issuedCalls(page, indexer);
    const create = calls.find((c) => c.method === 'db.create');
    expect(create.params).toEqual({ name: 'papers', schema: DEFAULT_SCHEMA });
    const after = calls.filter((c) => c.id > create.id).map((c) => c.method);
    expect(after).toEqual(expect.arrayContaining(['db.list', 'server.stats']));
    expect(after).not.toContain('db.select');
  });

  test('the schema is sent as parsed, without checks, and stays for the next use', async ({ page, dashboardUrl, indexer }) => {
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await d.openCreateModal();
    const schema = '  {"fields": [{"name": "n", "type": "u64", "fast": true}], "extra": [1, "two", null]}\n';
    await page.locator('#db-name').fill('numbers');
    await page.locator('#db-schema').fill(schema);
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await expect(d.modal).toBeHidden();
    expect(indexer.callsOf('db.create')[0].params).toEqual({ name: 'numbers', schema: JSON.parse(schema) });
    await d.openCreateModal();
    await expect(page.locator('#db-schema')).toHaveValue(schema);
    // The indexer took the fields and ignored the rest.
    await indexer.rpc('db.select', { name: 'numbers' });
    expect(await indexer.rpc('schema.get')).toEqual({
      fields: [{ name: 'n', type: 'u64', stored: true, indexed: true, fast: true }],
    });
  });
});

test.describe('delete database', () => {
  test('asks, deletes, then reloads to the placeholder; the still enabled button then alerts', async ({ page, dashboardUrl, indexer, dialogs }) => {
    await indexer.createDatabase('alpha');
    await indexer.createDatabase('beta');
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: alpha');

    await d.deleteButton.click();
    await expect(d.selector.locator('option')).toHaveText(['-- Select Database --', 'beta (0 docs)']);
    await expect(d.selector).toHaveValue('');
    await expect(d.overview).toHaveText('Select a database to view details');
    await expect(d.overview.locator('p.text-muted.small.text-center.py-3')).toHaveCount(1);
    await expect(d.overview.locator('i')).toHaveCount(0);
    await expect(d.deleteButton).toBeEnabled();
    expect(indexer.callsOf('db.delete').map((c) => c.params)).toEqual([{ name: 'alpha' }]);
    expect(await indexer.databaseNames()).toEqual(['beta']);

    await d.deleteButton.click();
    await expect.poll(() => dialogs.length).toBe(3);
    expect(dialogs.map(({ type, message }) => [type, message])).toEqual([
      ['confirm', 'Are you sure you want to delete database "alpha"?'],
      ['alert', 'Database deleted successfully'],
      ['alert', 'Please select a database'],
    ]);
    expect(indexer.callsOf('db.delete')).toHaveLength(1);
  });

  test('declining sends nothing; a refusal is alerted and changes nothing', async ({ page, dashboardUrl, indexer, dialogs }) => {
    await indexer.createDatabase('alpha');
    await indexer.createDatabase('beta');
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: alpha');

    dialogs.confirmAnswers.push(false);
    await d.deleteButton.click();
    await expect.poll(() => dialogs.length).toBe(1);
    expect((await issuedCalls(page, indexer)).map((c) => c.method)).not.toContain('db.delete');
    expect(await indexer.databaseNames()).toEqual(['alpha', 'beta']);

    // Gone behind the page's back, so the indexer refuses.
    await indexer.rpc('db.delete', { name: 'alpha' });
    await d.deleteButton.click();
    await expect.poll(() => dialogs.length).toBe(3);
    expect(dialogs[2]).toEqual({ type: 'alert', message: 'Error deleting database: Database not found: alpha' });
    await expect(d.selector.locator('option')).toHaveText(['-- Select Database --', 'alpha (0 docs)', 'beta (0 docs)']);
    await expect(d.selector).toHaveValue('alpha');
    await expect(d.overview).toContainText('Database: alpha');
  });
});
