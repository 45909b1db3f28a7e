// The request console's memory: the last 50 requests and the requests saved under a name, per
// indexer, beside the console, one click from its boxes, kept over a reload, shared with the
// browser's other tabs, and read from storage as outside input.
import { test, expect, dashboard } from '../support/fixtures.js';

const MARKUP = '<img src="x" onerror="window.pwned=1"><b>&amp;</b>';
const historyKey = (dashboardUrl) => `kelo_indexer_ui.console_history ${JSON.stringify([new URL('rpc', dashboardUrl).href])}`;

async function openConsole(page, dashboardUrl) {
  await page.goto(dashboardUrl);
  const d = dashboard(page);
  await d.openTab('API Docs');
  await expect(d.status).toHaveText(/Online/);
  return {
    method: page.getByLabel('Method', { exact: true }),
    params: page.getByLabel('Params (JSON)'),
    send: page.getByRole('button', { name: 'Send', exact: true }),
    recent: page.getByRole('group', { name: 'Recent requests' }).getByRole('button'),
    saved: page.getByRole('group', { name: 'Saved requests' }),
    async sendRequest(method, params) {
      await this.method.fill(method);
      await this.params.fill(params);
      await this.send.click();
      await expect(page.locator('#console-reply p')).toHaveText(new RegExp(`^${method.replace('.', '\\.')} (answered|failed)`));
    },
  };
}

test('requests sent are listed newest first, back in the boxes with a click, saved by name, kept over a reload and followed in another tab', async ({ page, context, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha', { docs: [{ id: '1' }] });
  const c = await openConsole(page, dashboardUrl);
  await c.sendRequest('server.ping', '{}');
  await c.sendRequest('db.nothing', '{"a": 1}');
  await expect(c.recent).toHaveText([
    /^db\.nothing\s+failed in \d+ms at .+$/,
    /^server\.ping\s+answered in \d+ms at .+$/,
  ]);
  await c.recent.nth(1).click();
  await expect(c.method).toHaveValue('server.ping');
  await expect(c.params).toHaveValue('{}');
  await expect(c.params).toBeFocused();

  // Saved under a name, and run again from the list.
  await c.method.fill('search.count');
  await c.params.fill('{"query": {"type": "all"}}');
  await page.getByLabel('Name', { exact: true }).fill('Count all');
  await page.getByRole('button', { name: 'Save the request' }).click();
  await expect(page.locator('#console-save-note')).toHaveText('Saved as "Count all"');
  await expect(c.saved.locator('.list-group-item')).toHaveCount(1);
  await c.method.fill('');
  await c.saved.getByRole('button', { name: 'Run the saved request Count all' }).click();
  await expect(page.locator('#console-reply p')).toHaveText(/^search\.count answered in/);
  await expect(c.method).toHaveValue('search.count');
  await expect(c.recent.first()).toHaveText(/^search\.count\s+answered/);

  // Another tab of the browser sees what this one sends, without a reload.
  const other = await context.newPage();
  const o = await openConsole(other, dashboardUrl);
  await expect(o.recent).toHaveCount(3);
  await o.sendRequest('db.list', '');
  await expect(c.recent).toHaveCount(4);
  await expect(c.recent.first()).toHaveText(/^db\.list\s+answered/);
  await other.close();

  await page.reload();
  await dashboard(page).openTab('API Docs');
  await expect(c.recent).toHaveCount(4);
  await c.saved.getByRole('button', { name: /^Count all/ }).click();
  await expect(c.params).toHaveValue('{"query": {"type": "all"}}');
  await c.saved.getByRole('button', { name: 'Forget the saved request Count all' }).click();
  await expect(page.locator('#console-saved-empty')).toBeVisible();
  await page.getByRole('button', { name: 'Clear recent requests' }).click();
  await expect(c.recent).toHaveCount(0);
  expect(await page.evaluate((key) => localStorage.getItem(key), historyKey(dashboardUrl))).toBeNull();
});

test('only sound entries come out of storage, the last 50, their markup shown as text', async ({ page, dashboardUrl, indexer }) => {
  const sent = (changes) => ({ method: 'server.ping', params: '{}', at: Date.now(), took: 3, ok: true, ...changes });
  await page.addInitScript(([key, value]) => {
    if (!sessionStorage.getItem('seeded')) localStorage.setItem(key, value);
    sessionStorage.setItem('seeded', '1');
  }, [historyKey(dashboardUrl), JSON.stringify([
    sent({ method: MARKUP, params: MARKUP }), null, sent({ ok: 'yes' }), sent({ took: -1 }), sent({ method: '' }),
    ...Array.from({ length: 60 }, () => sent({})),
  ])]);
  const c = await openConsole(page, dashboardUrl);
  await expect(c.recent).toHaveCount(50);
  await expect(c.recent.first()).toContainText(MARKUP);
  await expect(page.locator('#rpc-console img, #rpc-console b')).toHaveCount(0);
  await c.recent.first().click();
  await expect(c.method).toHaveValue(MARKUP);
  await expect(c.params).toHaveValue(MARKUP);
  expect(await page.evaluate(() => window.pwned)).toBeUndefined();
  // The next request writes a sound list of 50.
  await c.sendRequest('server.ping', '{}');
  const written = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), historyKey(dashboardUrl));
  expect(written).toHaveLength(50);
  expect(written[1].method).toBe(MARKUP);
});
