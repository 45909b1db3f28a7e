// The recent queries under the query form: the last 20 per database and per indexer, kept in the
// browser's storage, where anything may be found and nothing is trusted.
import { test, expect, openDashboard } from '../support/fixtures.js';

const MARKUP = '<img src="x" onerror="window.pwned=1"><b>&amp;</b>';

const entry = (over = {}) => ({ type: 'match', field: 'title', value: 'hello', limit: 10, ...over });

// Where the page keeps a database's history: one key per indexer endpoint and database.
const keyFor = (dashboardUrl, db, endpoint = new URL('rpc', dashboardUrl).href) => `kelo_indexer_ui.query_history ${JSON.stringify([endpoint, db])}`;

// Storage as an earlier visit, another version or another page of this origin left it.
async function store(page, items) {
  await page.addInitScript((pairs) => {
    // Only once: a reload must find what the page itself wrote.
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    for (const [key, value] of pairs) localStorage.setItem(key, value);
  }, Object.entries(items));
}

const storedAt = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

function history(page) {
  const group = page.getByRole('group', { name: 'Recent queries' });
  return { group, entries: group.getByRole('button'), clear: page.getByRole('button', { name: 'Clear recent queries' }) };
}

async function open(page, dashboardUrl, db) {
  const d = await openDashboard(page, dashboardUrl, db);
  await d.openTab('Query');
  return d;
}

test('the last 20 queries of each database, newest first, kept over a reload until cleared', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha');
  await indexer.createDatabase('beta');
  const older = Array.from({ length: 20 }, (_, i) => entry({ value: `v${i}` }));
  await store(page, {
    [keyFor(dashboardUrl, 'alpha')]: JSON.stringify(older),
    // Another indexer's history of a database of the same name.
    [keyFor(dashboardUrl, 'alpha', 'http://elsewhere.example/rpc')]: JSON.stringify([entry({ value: 'elsewhere' })]),
  });
  const d = await open(page, dashboardUrl, 'alpha');
  const { group, entries, clear } = history(page);
  await expect(entries).toHaveCount(20);
  await expect(entries.first()).toHaveText('{"type":"match","field":"title","value":"v0"} · limit 10');

  await d.runQuery({ type: 'prefix', field: 'title', value: 'he', limit: '5' });
  await expect(entries.first()).toHaveText('{"type":"prefix","field":"title","value":"he"} · limit 5');
  await expect(entries).toHaveCount(20);
  await expect(entries.last()).toHaveText('{"type":"match","field":"title","value":"v18"} · limit 10');
  // Run again, a query moves to the top instead of standing twice.
  await d.runQuery({ type: 'match', field: 'title', value: 'v7', limit: '10' });
  await expect(entries.first()).toHaveText('{"type":"match","field":"title","value":"v7"} · limit 10');
  await expect(entries).toHaveCount(20);
  await expect(entries.filter({ hasText: '"v7"' })).toHaveCount(1);
  // An empty limit, and no field or value.
  await d.runQuery({ type: 'all', limit: '' });
  await expect(entries.first()).toHaveText('{"type":"all"}');
  const alphaEntries = await entries.allTextContents();

  await d.selector.selectOption('beta');
  await expect(group).toBeHidden();
  await d.runQuery({ type: 'all' });
  await expect(entries).toHaveText(['{"type":"all"} · limit 10']);

  await page.reload();
  await d.selector.selectOption('alpha');
  await expect(entries).toHaveText(alphaEntries);
  expect(await storedAt(page, keyFor(dashboardUrl, 'alpha'))).toHaveLength(20);

  await clear.click();
  await expect(group).toBeHidden();
  await expect(page.locator('#query-value')).toBeFocused();
  await page.reload();
  await d.selector.selectOption('alpha');
  await d.openTab('Query');
  await expect(group).toBeHidden();
  await d.selector.selectOption('beta');
  await expect(entries).toHaveText(['{"type":"all"} · limit 10']);
  expect(await storedAt(page, keyFor(dashboardUrl, 'alpha', 'http://elsewhere.example/rpc'))).toEqual([entry({ value: 'elsewhere' })]);
});

test('one click fills the form with an entry and runs it', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha', { docs: [{ id: '1', title: 'hello world' }, { id: '2', title: 'other' }] });
  await store(page, { [keyFor(dashboardUrl, 'alpha')]: JSON.stringify([entry({ type: 'term', field: 'id', value: '2', limit: null }), entry()]) });
  const d = await open(page, dashboardUrl, 'alpha');
  await history(page).entries.nth(1).click();
  await expect(d.queryResults.locator('tbody pre')).toHaveText(JSON.stringify({ id: '1', title: 'hello world' }, null, 2));
  await history(page).entries.nth(1).click();
  await expect(d.queryResults.locator('tbody pre')).toHaveText(JSON.stringify({ id: '2', title: 'other' }, null, 2));
  expect(await page.evaluate(() => ['type', 'field', 'value', 'limit'].map((n) => document.getElementById(`query-${n}`).value)))
    .toEqual(['term', 'id', '2', '']);
  expect(indexer.callsOf('search.query').map((c) => JSON.parse(c.body).params)).toEqual([
    { query: { type: 'match', field: 'title', value: 'hello' }, limit: 10 },
    { query: { type: 'term', field: 'id', value: '2' }, limit: null },
  ]);
  expect(new URL(page.url()).hash).toBe('#tab=query&db=alpha&type=term&field=id&value=2&limit=');
});

test.describe('storage that is not what the page wrote', () => {
  const good = entry({ value: 'kept' });
  const cases = [
    { name: 'text that is not JSON', stored: '[{"type":"all",' },
    { name: 'null', stored: 'null' },
    { name: 'a number', stored: '42' },
    { name: 'a string', stored: '"{\\"type\\":\\"all\\"}"' },
    { name: 'one entry instead of a list', stored: JSON.stringify(good) },
    {
      name: 'entries of every wrong shape beside a good one',
      stored: JSON.stringify([
        null, 7, 'all', [], [good], {},
        { ...good, type: 'drop' }, { ...good, type: ['match'] },
        { ...good, field: 1 }, { ...good, value: null }, { ...good, value: undefined },
        { ...good, limit: '10' }, { ...good, limit: 0 }, { ...good, limit: 1001 }, { ...good, limit: 2.5 },
        good,
      ]),
      shown: ['{"type":"match","field":"title","value":"kept"} · limit 10'],
    },
    {
      name: 'more than 20 entries',
      stored: JSON.stringify(Array.from({ length: 30 }, (_, i) => entry({ value: `v${i}` }))),
      shown: Array.from({ length: 20 }, (_, i) => `{"type":"match","field":"title","value":"v${i}"} · limit 10`),
    },
  ];
  for (const { name, stored, shown = [] } of cases) {
    test(`${name}: only sound entries are shown, and the next query writes a sound list`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha');
      await store(page, { [keyFor(dashboardUrl, 'alpha')]: stored });
      const d = await open(page, dashboardUrl, 'alpha');
      const { group, entries } = history(page);
      if (shown.length) await expect(entries).toHaveText(shown);
      else await expect(group).toBeHidden();
      await d.runQuery({ type: 'all' });
      await expect(entries.first()).toHaveText('{"type":"all"} · limit 10');
      const written = await storedAt(page, keyFor(dashboardUrl, 'alpha'));
      expect(written).toEqual([{ type: 'all', field: '', value: '', limit: 10 },
        ...shown.slice(0, 19).map((text) => entry({ value: JSON.parse(text.split(' · ')[0]).value }))]);
    });
  }

  test('markup in an entry is shown and run as text', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await store(page, { [keyFor(dashboardUrl, 'alpha')]: JSON.stringify([entry({ field: MARKUP, value: MARKUP })]) });
    await open(page, dashboardUrl, 'alpha');
    const { group, entries } = history(page);
    await expect(entries).toHaveText([`${JSON.stringify({ type: 'match', field: MARKUP, value: MARKUP })} · limit 10`]);
    await expect(group.locator('img, b')).toHaveCount(0);
    await entries.first().click();
    expect((await indexer.waitForCall((c) => c.method === 'search.query')).params).toEqual({ query: { type: 'match', field: MARKUP, value: MARKUP }, limit: 10 });
    await expect(page.locator('#query-value')).toHaveValue(MARKUP);
    await expect(page.locator('#tab-query img, #tab-query b')).toHaveCount(0);
    expect(await page.evaluate(() => window.pwned)).toBeUndefined();
  });

  test('without storage at all the queries run and no history is shown', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha', { docs: [{ id: '1' }] });
    // As with storage switched off for the site.
    await page.addInitScript(() => {
      Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('The operation is insecure.', 'SecurityError'); } });
    });
    const d = await open(page, dashboardUrl, 'alpha');
    expect(await page.evaluate(() => { try { return typeof localStorage; } catch (e) { return e.name; } })).toBe('SecurityError');
    await d.runQuery({ type: 'all' });
    await expect(d.queryResults.locator('.alert-info')).toHaveText(/^Found 1 document\(s\)/);
    await expect(history(page).group).toBeHidden();
  });
});

test("a query run in another tab joins this tab's history", async ({ page, context, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha');
  await open(page, dashboardUrl, 'alpha');
  const other = await context.newPage();
  const d = await open(other, dashboardUrl, 'alpha');
  await d.runQuery({ type: 'prefix', field: 'title', value: 'x' });
  await expect(history(other).entries).toHaveText(['{"type":"prefix","field":"title","value":"x"} · limit 10']);
  await expect(history(page).entries).toHaveText(['{"type":"prefix","field":"title","value":"x"} · limit 10']);
  await other.close();
});
