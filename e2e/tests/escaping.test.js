// Markup in anything the indexer, the user or the proxy supplies is shown as text and never runs.
import http from 'node:http';
import {
  test, expect, dashboard, rpcError, DEFAULT_FIELDS,
} from '../support/fixtures.js';

const MARKUP = '<img src="x" onerror="window.pwned=1"><b>&amp;</b>';

test.describe('markup from the indexer is shown as text', () => {
  // An image element made from the markup would request "x" next to the page.
  let imageRequests;
  test.beforeEach(async ({ page }) => {
    imageRequests = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname.endsWith('/x')) imageRequests.push(request.url());
    });
  });
  test.afterEach(async ({ page }) => {
    expect(await page.evaluate(() => window.pwned)).toBeUndefined();
    expect(imageRequests).toEqual([]);
  });

  test('a database name in the list, the overview and the dialogs', async ({ page, dashboardUrl, indexer, dialogs }) => {
    // The indexer refuses such a name (see the create modal below), so it lives in these replies.
    indexer
      .on('db.list', () => ({ databases: [{ name: MARKUP, doc_count: 1, size_bytes: 4096 }] }))
      .on('db.select', ({ name }) => ({ success: true, name, doc_count: 1 }))
      .on('db.info', () => ({ name: MARKUP, doc_count: 1, size_bytes: 4096, segment_count: 1 }))
      .on('schema.get', () => ({ fields: DEFAULT_FIELDS }))
      .on('db.delete', (params) => rpcError(`cannot delete ${params.name}`));
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.selector.locator('option').nth(1)).toHaveText(`${MARKUP} (1 docs)`);
    await expect(d.overview.locator('h6').first()).toHaveText(`Database: ${MARKUP}`);
    await d.deleteButton.click();
    await expect.poll(() => dialogs.length).toBe(2);
    expect(dialogs.map((x) => x.message)).toEqual([
      `Are you sure you want to delete database "${MARKUP}"?`,
      `Error deleting database: cannot delete ${MARKUP}`,
    ]);
    await expect(page.locator('#db-overview-content img, #db-overview-content b, #db-selector img')).toHaveCount(0);
  });

  test('a version, field names and types', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    indexer
      .on('server.ping', () => ({ status: 'ok', version: MARKUP }))
      .on('schema.get', () => ({ fields: [{ name: MARKUP, type: MARKUP, stored: true }] }));
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.status).toHaveText(`Online v${MARKUP}`);
    await expect(d.overview.locator('tbody code')).toHaveText(MARKUP);
    await expect(d.overview.locator('tbody .badge')).toHaveText(MARKUP);
    await expect(page.locator('#server-status b, #db-overview-content b')).toHaveCount(0);
  });

  const errors = [
    {
      where: 'the overview',
      failing: 'db.info',
      act: async () => {},
      shown: (d) => d.overview.locator('.alert-danger'),
      text: `Error loading database info: ${MARKUP}`,
    },
    {
      where: 'the schema note',
      failing: 'schema.get',
      act: async () => {},
      shown: (d) => d.overview.locator('p.mt-2'),
      text: `Could not load schema: ${MARKUP}`,
    },
    {
      where: 'the query results',
      failing: 'search.query',
      act: (d) => d.runQuery(),
      shown: (d) => d.queryResults.locator('.alert-danger'),
      text: `Error: ${MARKUP}`,
    },
    {
      where: 'the documents results',
      failing: 'doc.add_batch',
      act: (d) => d.addDocuments('[{"id": "1"}]'),
      shown: (d) => d.docsResults.locator('.alert-danger'),
      text: `Error: ${MARKUP}`,
    },
  ];
  for (const { where, failing, act, shown, text } of errors) {
    test(`an error message in ${where}`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha');
      indexer.on(failing, () => rpcError(MARKUP));
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.overview).not.toContainText('Select a database');
      await act(d);
      await expect(shown(d)).toHaveText(text);
      await expect(shown(d).locator('b, img')).toHaveCount(0);
    });
  }

  test("the indexer's error message in the create modal", async ({ page, dashboardUrl, indexer }) => {
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await d.openCreateModal();
    await page.locator('#db-name').fill(MARKUP);
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await expect(d.createError)
      .toHaveText(`Error: Invalid database name ${JSON.stringify(MARKUP)}: use 1 to 64 letters, digits, "_" or "-"`);
    await expect(d.createError.locator('b, img')).toHaveCount(0);
  });

  test('documents and counts in the query results', async ({ page, dashboardUrl, indexer }) => {
    const doc = { id: '1', title: `</pre><script>window.pwned=1</script>${MARKUP}`, body: "it's \"quoted\"" };
    await indexer.createDatabase('alpha', { docs: [doc] });
    // The document as stored; the counts only a scripted reply can make markup.
    indexer.on('search.query', async (params, call) => ({ ...(await indexer.forward(call)), total_hits: MARKUP, took_ms: MARKUP }));
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('alpha');
    await d.runQuery();
    await expect(d.queryResults.locator('.alert-info')).toHaveText(`Found ${MARKUP} document(s) in ${MARKUP}ms`);
    await expect(d.queryResults.locator('pre')).toHaveText(JSON.stringify(doc, null, 2));
    await expect(d.queryResults.locator('script, img, b')).toHaveCount(0);
  });
});

// nginx sets the prefix itself, so the page with a hostile one is fetched from the service's own
// socket and handed to the browser in place of the proxied page, with the policy the service sent,
// which must allow that prefix's snippet and nothing the prefix says. The framework's addresses
// are relative to the page, so the prefix is in none of them.
const hostilePrefix = '/x"</script><script>window.pwned=1</script><!--\\';
test('a base path holding markup is only ever a string, and the policy allows its snippet alone', async ({ page, dashboardUrl, stack }) => {
  const { html, policy } = await new Promise((resolve, reject) => {
    http.get({ socketPath: stack.uiSocket, path: '/', headers: { 'x-forwarded-prefix': `${hostilePrefix}/` } }, (reply) => {
      let body = '';
      reply.setEncoding('utf8').on('data', (chunk) => { body += chunk; })
        .on('end', () => resolve({ html: body, policy: reply.headers['content-security-policy'] }));
    }).on('error', reject);
  });
  expect(policy).toMatch(/^default-src 'none'; script-src 'self' 'sha256-/);
  await page.route(dashboardUrl, (route) => route.fulfill({
    body: html, contentType: 'text/html', headers: { 'content-security-policy': policy },
  }));
  await page.goto(dashboardUrl);
  await expect(dashboard(page).status).not.toHaveText('connecting...');
  expect(await page.evaluate(() => [window.BASE_PATH, window.pwned])).toEqual([hostilePrefix, undefined]);
  expect(await page.$$eval('script', (elements) => elements.length)).toBe(4);
  const addresses = await page.$$eval('link[rel=stylesheet], script[src]', (elements) => elements
    .map((e) => e.getAttribute('href') || e.getAttribute('src')));
  expect(addresses.every((address) => address.startsWith('assets/'))).toBe(true);
});
