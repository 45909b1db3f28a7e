// The view in the location's hash: the active tab, the selected database and the query shown. A
// reload or an opened link shows it again once the database list is in; Back and Forward retrace
// the operator's steps.
import { guardNetwork } from '../support/network.js';
import {
  test, expect, dashboard, historyEntries, issuedCalls, queuedGroupsSent,
} from '../support/fixtures.js';

const MARKUP = '<img src="x" onerror="window.pwned=1"><b>&amp;</b>';

const DOCS = [
  { id: '1', title: 'hello world', body: 'first' },
  { id: '2', title: 'hello again', body: 'second' },
  { id: '3', title: 'hello there', body: 'third' },
];

const TAB_NAMES = { overview: 'Overview', query: 'Query', documents: 'Documents' };

const hashOf = (page) => page.evaluate(() => location.hash);


// The query form as the operator sees it.
const formOf = (page) => page.evaluate(() => Object.fromEntries(
  ['type', 'field', 'value', 'limit'].map((name) => [name, document.getElementById(`query-${name}`).value]),
));

const sentQueries = (calls) => calls.filter((c) => c.method === 'search.query').map((c) => JSON.parse(c.body).params);

const range = (d) => d.queryResults.getByRole('navigation', { name: 'Query result pages' }).locator(':scope > span');

test.describe('a link', () => {
  test('opened in a fresh browser shows the view it was made in and runs its query', async ({ page, browser, dashboardUrl, stack, indexer }) => {
    await indexer.createDatabase('demo');
    await indexer.createDatabase('beta', { docs: DOCS });
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: demo');
    await d.selector.selectOption('beta');
    await d.runQuery({ type: 'prefix', field: 'title', value: 'hel', limit: '1' });
    await d.queryResults.getByRole('button', { name: 'Next page' }).click();
    await expect(range(d)).toHaveText('Results 2–2 of 3');
    const link = page.url();
    expect(new URL(link).hash).toBe('#tab=query&db=beta&type=prefix&field=title&value=hel&limit=1&offset=1');

    const context = await browser.newContext();
    const refused = await guardNetwork(context);
    await context.route(stack.rpcUrl, (route) => indexer.handle(route));
    const other = await context.newPage();
    const errors = [];
    other.on('pageerror', (error) => errors.push(error.message));
    await other.goto(link);
    const e = dashboard(other);
    await expect(e.tab('Query')).toHaveAttribute('aria-selected', 'true');
    await expect(e.selector).toHaveValue('beta');
    await expect(range(e)).toHaveText('Results 2–2 of 3');
    await expect(e.queryResults.locator('tbody pre')).toHaveText(JSON.stringify(DOCS[1], null, 2));
    expect(await formOf(other)).toEqual({ type: 'prefix', field: 'title', value: 'hel', limit: '1' });
    // Restoring is no step of the operator's: nothing to go Back to.
    expect(await historyEntries(other)).toBe(1);
    await e.openTab('Overview');
    await expect(e.overview).toContainText('Database: beta');
    // The start-up as ever, with the named database in place of demo, then the link's query.
    const calls = await issuedCalls(other, indexer);
    expect(calls.filter((c) => !['server.ping', 'server.stats'].includes(c.method) || c.id <= 3)
      .map((c) => (c.method === 'db.select' ? `${c.id} db.select ${c.params.name}` : `${c.id} ${c.method}`)))
      .toEqual(['1 server.ping', '2 db.list', '3 server.stats', '4 db.select beta', '5 db.info', '6 schema.get', '7 db.select beta', '8 search.query']);
    expect(sentQueries(calls)).toEqual([{ query: { type: 'prefix', field: 'title', value: 'hel' }, limit: 1, offset: 1 }]);
    await context.close();
    expect(errors).toEqual([]);
    expect(refused).toEqual([]);
  });

  const links = [
    {
      name: 'a query on a database that has gone fills the form but runs on nothing else',
      databases: ['alpha', 'demo'],
      hash: '#tab=query&db=gone&type=match&field=title&value=hello&limit=5',
      selected: 'demo',
      tab: 'query',
      settledHash: '#tab=query&db=demo',
      form: { type: 'match', field: 'title', value: 'hello', limit: '5' },
      sent: [],
    },
    {
      name: 'a database that has gone, and no demo: the first listed',
      databases: ['beta', 'alpha'],
      hash: '#db=gone',
      selected: 'alpha',
      tab: 'overview',
      settledHash: '#db=alpha',
      sent: [],
    },
    {
      name: 'parts that make no sense are left out',
      databases: ['alpha', 'demo'],
      hash: '#tab=secret&db=alpha&type=drop&limit=10',
      selected: 'alpha',
      tab: 'overview',
      settledHash: '#db=alpha',
      sent: [],
    },
    ...['limit=0', 'limit=1001', 'limit=1e2', 'limit=-1', 'offset=-1', 'offset=1.5', 'offset=x'].map((part) => ({
      name: `a query with ${part} is left out`,
      databases: ['alpha'],
      hash: `#tab=query&db=alpha&type=all&${part}`,
      selected: 'alpha',
      tab: 'query',
      settledHash: '#tab=query&db=alpha',
      sent: [],
    })),
    {
      name: 'no database at all',
      databases: [],
      hash: '#tab=documents&db=alpha&type=all',
      selected: '',
      tab: 'documents',
      settledHash: '#tab=documents',
      sent: null,
    },
    {
      name: 'an empty limit, spaces and markup in the value, no tab',
      databases: ['alpha', 'demo'],
      hash: `#db=alpha&type=phrase&field=title&value=${encodeURIComponent(` ${MARKUP} `)}&limit=`,
      selected: 'alpha',
      tab: 'overview',
      settledHash: `#db=alpha&type=phrase&field=title&value=${new URLSearchParams({ v: ` ${MARKUP} ` }).toString().slice(2)}&limit=`,
      form: { type: 'phrase', field: 'title', value: ` ${MARKUP} `, limit: '' },
      sent: [{ query: { type: 'phrase', field: 'title', value: ` ${MARKUP} ` }, limit: null }],
    },
    {
      name: 'the limit left out is the form\'s own',
      databases: ['alpha'],
      hash: '#tab=query&db=alpha&type=all&offset=2',
      selected: 'alpha',
      tab: 'query',
      settledHash: '#tab=query&db=alpha&type=all&limit=10&offset=2',
      form: { type: 'all', field: '', value: '', limit: '10' },
      sent: [{ query: { type: 'all' }, limit: 10, offset: 2 }],
    },
  ];
  for (const { name, databases, hash, selected, tab, settledHash, form, sent } of links) {
    test(name, async ({ page, dashboardUrl, indexer }) => {
      for (const db of databases) await indexer.createDatabase(db, { docs: DOCS });
      await page.goto(dashboardUrl + hash);
      const d = dashboard(page);
      await expect(d.tab(TAB_NAMES[tab])).toHaveAttribute('aria-selected', 'true');
      await expect(d.selector).toHaveValue(selected);
      if (selected) await expect(d.overview).toContainText(`Database: ${selected}`);
      await expect.poll(() => hashOf(page)).toBe(settledHash);
      if (form) expect(await formOf(page)).toEqual(form);
      if (sent) expect(sentQueries(await queuedGroupsSent(page, indexer))).toEqual(sent);
      await expect(page.locator('#query-type, #query-results').locator('img, b')).toHaveCount(0);
      expect(await page.evaluate(() => window.pwned)).toBeUndefined();
      expect(await historyEntries(page)).toBe(1);
    });
  }
});

test('Back and Forward retrace the tabs, selections, queries and pages the operator chose', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha', { docs: DOCS.slice(0, 1) });
  await indexer.createDatabase('demo', { docs: DOCS });
  await page.goto(dashboardUrl);
  const d = dashboard(page);
  await expect(d.overview).toContainText('Database: demo');
  const next = d.queryResults.getByRole('button', { name: 'Next page' });
  const query = { type: 'match', field: 'title', value: 'hello', limit: 2 };
  const steps = [
    { act: async () => {}, hash: '#db=demo', tab: 'overview', db: 'demo' },
    { act: () => d.openTab('Query'), hash: '#tab=query&db=demo', tab: 'query', db: 'demo' },
    {
      act: () => d.runQuery({ ...query, limit: '2' }),
      hash: '#tab=query&db=demo&type=match&field=title&value=hello&limit=2',
      tab: 'query',
      db: 'demo',
      results: 'Results 1–2 of 3',
      sent: { query: { type: 'match', field: 'title', value: 'hello' }, limit: 2 },
    },
    {
      act: () => next.click(),
      hash: '#tab=query&db=demo&type=match&field=title&value=hello&limit=2&offset=2',
      tab: 'query',
      db: 'demo',
      results: 'Results 3–3 of 3',
      sent: { query: { type: 'match', field: 'title', value: 'hello' }, limit: 2, offset: 2 },
    },
    { act: () => d.selector.selectOption('alpha'), hash: '#tab=query&db=alpha', tab: 'query', db: 'alpha' },
    { act: () => d.openTab('Documents'), hash: '#tab=documents&db=alpha', tab: 'documents', db: 'alpha' },
  ];

  // Rendered from the entry: a view without a query shows no results.
  const expectStep = async ({ hash, tab, db, results, sent }, replayed) => {
    await expect.poll(() => hashOf(page)).toBe(hash);
    await expect(d.tab(TAB_NAMES[tab])).toHaveAttribute('aria-selected', 'true');
    await expect(d.selector).toHaveValue(db);
    await expect(d.overview).toContainText(`Database: ${db}`);
    if (results) {
      await expect(range(d)).toHaveText(results);
      expect(sentQueries(indexer.calls).at(-1)).toEqual(sent);
      expect(await formOf(page)).toEqual({ ...query, limit: '2' });
    } else if (replayed) {
      await expect(d.queryResults).toHaveText('Results will appear here');
    }
  };

  for (const step of steps) {
    await step.act();
    await expectStep(step, false);
  }
  expect(await historyEntries(page)).toBe(steps.length);

  for (const step of [...steps].reverse().slice(1)) {
    await page.goBack();
    await expectStep(step, true);
  }
  for (const step of steps.slice(1)) {
    await page.goForward();
    await expectStep(step, true);
  }
  // Retracing added no entries, and a query was sent again only where its page had to be shown.
  expect(await historyEntries(page)).toBe(steps.length);
  expect(sentQueries(indexer.calls).map((p) => p.offset ?? 0)).toEqual([0, 2, 2, 0, 0, 2]);
});

test('a reload shows the same view and runs its query again', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha', { docs: DOCS });
  await indexer.createDatabase('demo');
  await page.goto(dashboardUrl);
  const d = dashboard(page);
  await d.selector.selectOption('alpha');
  await d.runQuery({ type: 'all', limit: '2' });
  await d.queryResults.getByRole('button', { name: 'Next page' }).click();
  await expect(range(d)).toHaveText('Results 3–3 of 3');
  const hash = await hashOf(page);
  const before = indexer.calls.length;
  await page.reload();
  await expect(range(d)).toHaveText('Results 3–3 of 3');
  await expect(d.selector).toHaveValue('alpha');
  await expect(d.tab('Query')).toHaveAttribute('aria-selected', 'true');
  expect(await hashOf(page)).toBe(hash);
  expect(sentQueries(indexer.calls.slice(before))).toEqual([{ query: { type: 'all' }, limit: 2, offset: 2 }]);
});

test('a hash changed by hand is shown like a step', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha', { docs: DOCS });
  await indexer.createDatabase('demo');
  await page.goto(dashboardUrl);
  const d = dashboard(page);
  await expect(d.overview).toContainText('Database: demo');
  await page.evaluate(() => { location.hash = 'tab=query&db=alpha&type=term&field=id&value=2&limit=5'; });
  await expect(d.tab('Query')).toHaveAttribute('aria-selected', 'true');
  await expect(d.selector).toHaveValue('alpha');
  await expect(d.queryResults.locator('tbody pre')).toHaveText(JSON.stringify(DOCS[1], null, 2));
  await expect(d.overview).toContainText('Database: alpha');
  expect(sentQueries(indexer.calls)).toEqual([{ query: { type: 'term', field: 'id', value: '2' }, limit: 5 }]);
  // Gone, or never there: the start-up choice, as at load.
  await page.evaluate(() => { location.hash = 'db=nowhere'; });
  await expect(d.selector).toHaveValue('demo');
  await expect.poll(() => hashOf(page)).toBe('#db=demo');
});

test('deleting the selected database takes it out of the view, without a step to go Back to', async ({ page, dashboardUrl, indexer, dialogs }) => {
  await indexer.createDatabase('alpha', { docs: DOCS });
  await page.goto(`${dashboardUrl}#tab=query&db=alpha&type=all&limit=5`);
  const d = dashboard(page);
  await expect(d.queryResults.locator('.alert-info')).toHaveText(/^Found 3 document\(s\)/);
  await expect(page.getByRole('group', { name: 'Recent queries' })).toBeVisible();
  expect(await page.locator('#query-field').evaluate((input) => input.list.options.length)).toBe(3);
  const entries = await historyEntries(page);
  await d.deleteButton.click();
  await expect.poll(() => dialogs.length).toBe(2);
  await expect(d.selector).toHaveValue('');
  await expect.poll(() => hashOf(page)).toBe('#tab=query');
  expect(await historyEntries(page)).toBe(entries);
  // Nothing of alpha's is offered any longer.
  await expect(page.getByRole('group', { name: 'Recent queries' })).toBeHidden();
  expect(await page.locator('#query-field').evaluate((input) => input.list.options.length)).toBe(0);
});
