// The Query pane's tools beside its form: paging through the results, the field names of the
// selected database offered in the field input, and a count without the documents.
import {
  test, expect, openDashboard, dashboard, issuedCalls, rpcError, DEFAULT_FIELDS,
} from '../support/fixtures.js';

const MARKUP = '<img src="x" onerror="window.pwned=1"><b>&amp;</b>';

const DOCS = Array.from({ length: 23 }, (_, i) => ({ id: `d${i}`, title: `title ${i}`, body: i % 2 ? 'odd' : 'even' }));

function pager(d) {
  const nav = d.queryResults.getByRole('navigation', { name: 'Query result pages' });
  return {
    nav,
    previous: nav.getByRole('button', { name: 'Previous page' }),
    next: nav.getByRole('button', { name: 'Next page' }),
  };
}

const shownIds = (d) => d.queryResults.locator('tbody pre').evaluateAll((pres) => pres.map((p) => JSON.parse(p.textContent).id));

// What the page sent with each search.query, as the indexer read it.
const sentQueries = (indexer) => indexer.callsOf('search.query').map((c) => JSON.parse(c.body).params);

test.describe('paging', () => {
  for (const limit of [5, 7, 23]) {
    test(`pages of ${limit} show each of the 23 documents once, forth and back`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha', { docs: DOCS });
      const d = await openDashboard(page, dashboardUrl, 'alpha');
      await d.runQuery({ limit: String(limit) });
      const { nav, previous, next } = pager(d);
      const pages = Math.ceil(DOCS.length / limit);
      const seen = [];
      for (let n = 0; n < pages; n++) {
        const first = n * limit;
        await expect(nav).toContainText(`Results ${first + 1}–${Math.min(first + limit, DOCS.length)} of 23`);
        seen.push(...await shownIds(d));
        if (n === 0) await expect(previous).toBeDisabled();
        else await expect(previous).toBeEnabled();
        if (n === pages - 1) await expect(next).toBeDisabled();
        else await next.click();
      }
      const listed = (await indexer.rpc('db.list')).databases.find((db) => db.name === 'alpha').doc_count;
      expect(seen).toHaveLength(listed);
      expect([...seen].sort()).toEqual(DOCS.map((doc) => doc.id).sort());
      // Unpaged, the request is the form's as it always was; each step carries its offset.
      expect(sentQueries(indexer)).toEqual(Array.from({ length: pages }, (_, n) => (n === 0
        ? { query: { type: 'all' }, limit }
        : { query: { type: 'all' }, limit, offset: n * limit })));

      for (let n = pages - 2; n >= 0; n--) {
        await previous.click();
        await expect(nav).toContainText(`Results ${n * limit + 1}–`);
      }
      await expect(previous).toBeDisabled();
      if (pages > 1) expect(sentQueries(indexer).at(-1)).toEqual({ query: { type: 'all' }, limit });
    });
  }

  test('Next pages the query shown, not what the form holds since; Execute starts again at the first page', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha', { docs: DOCS });
    const d = await openDashboard(page, dashboardUrl, 'alpha');
    await d.runQuery({ type: 'match', field: 'body', value: 'odd', limit: '4' });
    const { nav, next } = pager(d);
    await expect(nav).toContainText('Results 1–4 of 11');
    await page.locator('#query-value').fill('even');
    await next.click();
    await expect(nav).toContainText('Results 5–8 of 11');
    await page.getByRole('button', { name: 'Execute Query' }).click();
    await expect(nav).toContainText('Results 1–4 of 12');
    expect(sentQueries(indexer)).toEqual([
      { query: { type: 'match', field: 'body', value: 'odd' }, limit: 4 },
      { query: { type: 'match', field: 'body', value: 'odd' }, limit: 4, offset: 4 },
      { query: { type: 'match', field: 'body', value: 'even' }, limit: 4 },
    ]);
    // Every page is a group of its own on the selected database.
    const methods = (await issuedCalls(page, indexer)).map((c) => c.method)
      .filter((m) => ['db.select', 'search.query'].includes(m));
    expect(methods).toEqual(['db.select', ...Array(3).fill(['db.select', 'search.query']).flat()]);
  });

  const without = [
    { name: 'an empty limit', typed: { limit: '' }, text: 'Found 23 document(s)' },
    { name: 'no results', typed: { type: 'match', field: 'title', value: 'absent' }, text: 'No results found' },
  ];
  for (const { name, typed, text } of without) {
    test(`with ${name} there is no pager`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha', { docs: DOCS });
      const d = await openDashboard(page, dashboardUrl, 'alpha');
      await d.runQuery(typed);
      await expect(d.queryResults).toContainText(text);
      await expect(d.queryResults.getByRole('navigation')).toHaveCount(0);
    });
  }

  test('a failing page shows the error and no pager', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha', { docs: DOCS });
    const d = await openDashboard(page, dashboardUrl, 'alpha');
    await d.runQuery({ limit: '10' });
    await expect(pager(d).nav).toContainText('Results 1–10 of 23');
    indexer.once('search.query', () => rpcError('reader closed'));
    await pager(d).next.click();
    await expect(d.queryResults.locator('.alert-danger')).toHaveText('Error: reader closed');
    await expect(d.queryResults.getByRole('navigation')).toHaveCount(0);
  });
});

test.describe('count only', () => {
  const cases = [
    { name: 'all documents', typed: { type: 'all' }, query: { type: 'all' }, shown: '23 document(s) match {"type":"all"}' },
    {
      name: 'a match, with the field and value as typed',
      typed: { type: 'match', field: 'body', value: 'odd' },
      query: { type: 'match', field: 'body', value: 'odd' },
      shown: '11 document(s) match {"type":"match","field":"body","value":"odd"}',
    },
    {
      name: "the indexer's error",
      typed: { type: 'match', field: 'body' },
      query: { type: 'match', field: 'body' },
      shown: 'Error: A match query needs query.value',
      error: true,
    },
    { name: 'a reply without a count', typed: { type: 'all' }, query: { type: 'all' }, reply: { total: 4 }, shown: 'Error: the indexer sent no count', error: true },
    { name: 'a count that is no number', typed: { type: 'all' }, query: { type: 'all' }, reply: { count: '4' }, shown: 'Error: the indexer sent no count', error: true },
  ];
  for (const { name, typed, query, reply, shown, error } of cases) {
    test(`${name}: search.count with the form's query, the results left as they are`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('demo');
      await indexer.createDatabase('alpha', { docs: DOCS });
      if (reply) indexer.on('search.count', () => reply);
      const d = await openDashboard(page, dashboardUrl, 'demo');
      await d.selector.selectOption('alpha');
      await expect(d.overview).toContainText('Database: alpha');
      await d.openTab('Query');
      await page.locator('#query-type').selectOption(typed.type);
      await page.locator('#query-field').fill(typed.field || '');
      await page.locator('#query-value').fill(typed.value || '');
      await page.getByRole('button', { name: 'Count Only' }).click();
      const box = page.locator('#query-count');
      await expect(box.locator(error ? '.alert-danger' : '.alert-info')).toHaveText(shown);
      await expect(d.queryResults).toHaveText('Results will appear here');
      const calls = await issuedCalls(page, indexer);
      const group = calls.slice(calls.map((c) => c.method).lastIndexOf('db.select'))
        .filter((c) => !['server.ping', 'server.stats'].includes(c.method));
      expect(group.map((c) => [c.method, c.params])).toEqual([['db.select', { name: 'alpha' }], ['search.count', { query }]]);
      expect(indexer.callsOf('search.query')).toEqual([]);
    });
  }

  test('without a selection it alerts and sends nothing', async ({ page, dashboardUrl, indexer, dialogs }) => {
    await page.goto(dashboardUrl);
    await dashboard(page).openTab('Query');
    await page.getByRole('button', { name: 'Count Only' }).click();
    await expect.poll(() => dialogs).toEqual([{ type: 'alert', message: 'Please select a database' }]);
    expect((await issuedCalls(page, indexer)).map((c) => c.method)).not.toContain('search.count');
  });
});

test.describe('field names', () => {
  // The names the field input offers, through its own list, with the type beside each.
  const offered = (page) => page.locator('#query-field').evaluate((input) => [...input.list.options].map((o) => [o.value, o.label]));

  test("the field input offers the selected database's fields, and only those", async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await indexer.createDatabase('beta', { fields: [{ name: 'price', type: 'f64', stored: true, indexed: true }, ...DEFAULT_FIELDS.slice(1)] });
    const d = await openDashboard(page, dashboardUrl, 'alpha');
    await expect.poll(() => offered(page)).toEqual([['id', 'str'], ['title', 'text'], ['body', 'text']]);

    await d.selector.selectOption('beta');
    await expect(d.overview).toContainText('Database: beta');
    await expect.poll(() => offered(page)).toEqual([['price', 'f64'], ['title', 'text'], ['body', 'text']]);

    // A schema that cannot be read offers nothing rather than the last database's names.
    indexer.on('schema.get', () => rpcError('schema is being rebuilt'));
    await d.selector.selectOption('alpha');
    await expect(d.overview).toContainText('Could not load schema: schema is being rebuilt');
    expect(await offered(page)).toEqual([]);
    await d.selector.selectOption('');
    expect(await offered(page)).toEqual([]);
  });

  test('field names and types holding markup are offered as text', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    indexer.on('schema.get', () => ({
      fields: [{ name: MARKUP, type: MARKUP }, { name: 'plain', field_type: 'u64' }, { name: 7 }, { type: 'text' }],
    }));
    await openDashboard(page, dashboardUrl, 'alpha');
    await expect.poll(() => offered(page)).toEqual([[MARKUP, MARKUP], ['plain', 'u64']]);
    await expect(page.locator('#query-field-names img, #query-field-names b')).toHaveCount(0);
    expect(await page.evaluate(() => window.pwned)).toBeUndefined();
  });
});
