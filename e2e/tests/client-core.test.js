// The client core: the call envelope and its failures, start-up and polling, the status indicator,
// the database list and the two formatters.
import {
  test, expect, dashboard, callLines, issuedCalls, replyHandled, rpcError, rawReply, connectionFailure,
} from '../support/fixtures.js';

// The page's own globals that a test reads or calls in the page (page.evaluate).
/* global loadDatabases */

const T0 = new Date('2026-01-05T08:00:00Z').getTime();

// Fake timers that move only when the test says so.
async function stopTime(page) {
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 1000);
}

test.describe('start-up and polling', () => {
  test('ids 1 to 3 go to ping, list and stats, then the polls run every 5000 ms', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('demo');
    const console = [];
    page.on('console', (m) => console.push(m.text()));
    await stopTime(page);
    await page.goto(dashboardUrl);
    await expect(dashboard(page).overview).toContainText('Database: demo');

    expect(callLines(await issuedCalls(page, indexer))).toEqual([
      '1 server.ping', '2 db.list', '3 server.stats', '4 db.select', '5 db.info', '6 schema.get',
    ]);
    const [ping] = indexer.calls;
    expect(ping.body).toBe('{"jsonrpc":"2.0","id":1,"method":"server.ping","params":{}}');
    expect(ping.httpMethod).toBe('POST');
    expect(ping.headers['content-type']).toBe('application/json');
    expect(ping.url).toBe(new URL('rpc', dashboardUrl).href);
    expect(indexer.calls.find((c) => c.id === 4).body)
      .toBe('{"jsonrpc":"2.0","id":4,"method":"db.select","params":{"name":"demo"}}');
    // The clock stands still, so each call took 0 ms.
    expect(console).toEqual(expect.arrayContaining(['[RPC] server.ping completed in 0ms', '[RPC] db.list completed in 0ms']));

    await page.clock.runFor(4999);
    expect(callLines(await issuedCalls(page, indexer))).toHaveLength(6);
    await page.clock.runFor(1);
    expect(callLines(await issuedCalls(page, indexer)).slice(6)).toEqual(['7 server.ping', '8 server.stats']);
    await page.clock.runFor(5000);
    // The list itself is not polled.
    expect(callLines(await issuedCalls(page, indexer)).slice(8)).toEqual(['9 server.ping', '10 server.stats']);
  });

  test('stats fill the sidebar as received', async ({ page, dashboardUrl, indexer }) => {
    indexer.on('server.stats', () => ({ uptime_secs: 7300, databases: 12, total_docs: 1234567 }));
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.uptime).toHaveText('2h');
    await expect(d.dbCount).toHaveText('12');
    await expect(d.totalDocs).toHaveText('1234567');
  });

  test('a failed stats call leaves the shown values', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha', { docs: [{ id: '1' }, { id: '2' }] });
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.uptime).toHaveText(/^\d+[smh]$/);
    await expect(d.dbCount).toHaveText('1');
    await expect(d.totalDocs).toHaveText('2');
    const uptime = await d.uptime.textContent();
    // A successful call would now show other counts.
    await indexer.createDatabase('beta', { docs: [{ id: '3' }] });
    indexer.on('server.stats', () => rpcError('busy'));
    const logged = page.waitForEvent('console', (m) => m.type() === 'error' && m.text().startsWith('Error refreshing stats:'));
    await page.getByRole('button', { name: 'Refresh' }).click();
    await logged;
    await expect(d.uptime).toHaveText(uptime);
    await expect(d.dbCount).toHaveText('1');
    await expect(d.totalDocs).toHaveText('2');
  });
});

test.describe('status indicator', () => {
  // The palette's green and red in the dark mode: the framework's tones for text on dark.
  const OK = 'rgb(117, 183, 152)';
  const ERROR = 'rgb(234, 134, 143)';
  const cases = [
    { name: "the indexer's own reply, with its version", colour: OK },
    { name: 'no version', reply: () => ({ status: 'ok' }), text: 'Online', colour: OK },
    { name: 'an empty version', reply: () => ({ status: 'ok', version: '' }), text: 'Online', colour: OK },
    {
      name: 'an HTTP error status around a JSON-RPC result',
      reply: (params, call) => rawReply({ status: 503, body: JSON.stringify({ jsonrpc: '2.0', id: call.id, result: { version: '2.0.0' } }) }),
      text: 'Online v2.0.0',
      colour: OK,
    },
    {
      name: 'an HTML error page',
      reply: () => rawReply({ status: 502, contentType: 'text/html', body: '<html><body>Bad Gateway</body></html>' }),
      text: 'Offline',
      colour: ERROR,
    },
    {
      name: 'HTTP 200 around a JSON-RPC error',
      reply: () => rpcError('shutting down'),
      text: 'Offline',
      colour: ERROR,
    },
    { name: 'a failed connection', reply: () => connectionFailure(), text: 'Offline', colour: ERROR },
  ];
  for (const { name, reply, text, colour } of cases) {
    test(`ping with ${name}${text ? `: ${text}` : ''}`, async ({ page, dashboardUrl, indexer }) => {
      if (reply) indexer.on('server.ping', reply);
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.status).toHaveText(text ?? `Online v${(await indexer.rpc('server.ping')).version}`);
      await expect(d.status.locator('span')).toHaveCSS('color', colour);
      await expect(d.dot).toHaveCSS('background-color', colour);
      await expect(d.dot).toHaveCSS('animation-name', colour === OK ? 'cs-pulse' : 'none');
    });
  }

  test('follows each check', async ({ page, dashboardUrl, indexer }) => {
    await stopTime(page);
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.status).toHaveText(`Online v${(await indexer.rpc('server.ping')).version}`);
    indexer.on('server.ping', () => connectionFailure());
    await page.clock.runFor(5000);
    await expect(d.status).toHaveText('Offline');
    indexer.on('server.ping', () => ({ status: 'ok' }));
    await page.clock.runFor(5000);
    await expect(d.status).toHaveText('Online');
    await expect(d.dot).toHaveCSS('animation-name', 'cs-pulse');
  });
});

test.describe('call failures reach the user', () => {
  const cases = [
    { name: 'an error without a message', reply: () => rpcError(undefined), shown: 'Error: RPC Error' },
    { name: 'an error with an empty message', reply: () => rpcError(''), shown: 'Error: RPC Error' },
    {
      name: "the indexer's error with a message",
      query: { type: 'match', field: 'colour', value: 'red' },
      shown: 'Error: Field not in schema: colour',
    },
    // Named by the HTTP status that came instead, not by the parser's complaint.
    {
      name: 'a body that is not JSON',
      reply: () => rawReply({ status: 500, contentType: 'text/html', body: '<html>oops</html>' }),
      shown: 'Error: HTTP 500 Internal Server Error: the indexer did not answer with JSON',
    },
    {
      name: "the proxy's page for an indexer that is down",
      reply: () => rawReply({ status: 502, contentType: 'text/html', body: '<html>\n<head><title>502 Bad Gateway</title></head>\n</html>' }),
      shown: 'Error: HTTP 502 Bad Gateway: the indexer did not answer with JSON',
    },
    { name: 'an empty body', reply: () => rawReply({ status: 200, body: '' }), shown: 'Error: HTTP 200 OK: the indexer did not answer with JSON' },
    {
      name: 'JSON that is no reply',
      reply: () => rawReply({ status: 200, body: 'null' }),
      shown: 'Error: HTTP 200 OK: the indexer did not answer with a JSON-RPC reply',
    },
  ];
  for (const { name, reply, query, shown } of cases) {
    test(`${name} fails the query`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha');
      if (reply) indexer.on('search.query', reply);
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.overview).toContainText('Database: alpha');
      await d.runQuery(query);
      await expect(d.queryResults.locator('.alert.alert-danger.small')).toHaveText(shown);
    });
  }

  test('a reply that never comes fails after 60000 ms', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await page.clock.install({ time: T0 });
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: alpha');
    // The pane's fade-in runs on timers, so it is shown before the clock stops.
    await d.openTab('Query');
    await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 100);
    const held = indexer.hold('search.query');
    await d.runQuery();
    await held.arrived;
    await page.clock.runFor(59999);
    await expect(d.queryResults.getByRole('status')).toHaveText('Running the query...');
    await page.clock.runFor(1);
    await expect(d.queryResults).toHaveText('Error: Request timeout after 60000ms');
    held.release();
  });
});

test.describe('database list', () => {
  const cases = [
    { listed: ['alpha', 'demo'], selected: 'demo' },
    { listed: ['alpha', 'beta'], selected: 'alpha' },
    { listed: [], selected: '' },
  ];
  for (const { listed, selected } of cases) {
    test(`start-up with [${listed}] selects ${selected || 'nothing'}`, async ({ page, dashboardUrl, indexer }) => {
      for (const [i, name] of listed.entries()) await indexer.createDatabase(name, { docs: Array(i + 1).fill({}) });
      const listHandled = replyHandled(page, 'db.list');
      await page.goto(dashboardUrl);
      await listHandled;
      const d = dashboard(page);
      await expect(d.selector.locator('option'))
        .toHaveText(['-- Select Database --', ...listed.map((name, i) => `${name} (${i + 1} docs)`)]);
      await expect(d.selector).toHaveValue(selected);
      const selects = (await issuedCalls(page, indexer)).filter((c) => c.method === 'db.select');
      if (selected) {
        expect(selects.map((c) => c.params)).toEqual([{ name: selected }]);
        await expect(d.overview).toContainText(`Database: ${selected}`);
        await expect(d.deleteButton).toBeEnabled();
      } else {
        expect(selects).toEqual([]);
        await expect(d.overview.locator('i.bi-info-circle')).toHaveCount(1);
        await expect(d.deleteButton).toBeDisabled();
      }
    });
  }

  test('a reload keeps a listed selection quietly and drops a vanished one quietly', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await indexer.createDatabase('beta');
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await d.selector.selectOption('beta');
    await expect(d.overview).toContainText('Database: beta');
    const selectsBefore = indexer.callsOf('db.select').length;

    // A reload after creating another database: beta is still listed.
    await indexer.createDatabase('gamma');
    await page.evaluate(() => loadDatabases());
    await expect(d.selector.locator('option')).toHaveCount(4);
    await expect(d.selector).toHaveValue('beta');

    // Beta is removed behind the page's back: the reload falls back to the placeholder.
    await indexer.rpc('db.delete', { name: 'beta' });
    await page.evaluate(() => loadDatabases());
    await expect(d.selector.locator('option')).toHaveText(['-- Select Database --', 'alpha (0 docs)', 'gamma (0 docs)']);
    await expect(d.selector).toHaveValue('');
    expect((await issuedCalls(page, indexer)).filter((c) => c.method === 'db.select')).toHaveLength(selectsBefore);
    // Without a change event the overview and the Delete button keep what they showed.
    await expect(d.overview).toContainText('Database: beta');
    await expect(d.deleteButton).toBeEnabled();
  });

  test('once the indexer is back from answering 502, the list comes and is selected from', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await indexer.createDatabase('demo', { docs: [{}] });
    const STARTUP = ['server.ping', 'db.list', 'server.stats'];
    const badGateway = () => rawReply({ status: 502, contentType: 'text/html', body: '<html><body>502 Bad Gateway</body></html>' });
    for (const method of STARTUP) indexer.on(method, badGateway);
    await stopTime(page);
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.status).toHaveText('Offline');
    await expect(d.selector.locator('option')).toHaveText(['-- Select Database --']);

    for (const method of STARTUP) indexer.off(method);
    await page.clock.runFor(5000);
    await expect(d.status).toHaveText(/^Online v/);
    await expect(d.selector.locator('option')).toHaveText(['-- Select Database --', 'alpha (0 docs)', 'demo (1 docs)']);
    // As a start-up with the indexer there would have.
    await expect(d.selector).toHaveValue('demo');
    await expect(d.overview).toContainText('Database: demo');

    // Staying online does not reload it.
    await page.clock.runFor(5000);
    const lists = (await issuedCalls(page, indexer)).filter((c) => c.method === 'db.list');
    expect(lists.map((c) => c.reply.databases?.length)).toEqual([undefined, 2]);
  });

  test('Refresh reloads the list with the counts, keeping the selection quietly', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: alpha');
    const selects = indexer.callsOf('db.select').length;
    // Made behind the page's back, by another operator.
    await indexer.createDatabase('beta', { docs: [{}, {}] });
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect(d.selector.locator('option')).toHaveText(['-- Select Database --', 'alpha (0 docs)', 'beta (2 docs)']);
    await expect(d.dbCount).toHaveText('2');
    await expect(d.selector).toHaveValue('alpha');
    expect((await issuedCalls(page, indexer)).filter((c) => c.method === 'db.select')).toHaveLength(selects);
  });

  test('a failed list keeps the former options', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.selector.locator('option')).toHaveCount(2);
    indexer.on('db.list', () => rpcError('unavailable'));
    const logged = page.waitForEvent('console', (m) => m.type() === 'error' && m.text().startsWith('Error loading databases:'));
    await page.evaluate(() => loadDatabases());
    await logged;
    await expect(d.selector.locator('option')).toHaveText(['-- Select Database --', 'alpha (0 docs)']);
  });
});

test.describe('formatters', () => {
  const uptimes = [
    [0, '0s'], [59, '59s'], [59.5, '59.5s'], [60, '1m'], [119, '1m'], [3599, '59m'],
    [3600, '1h'], [7199, '1h'], [90000, '25h'], [864000, '240h'],
  ];
  const sizes = [
    [undefined, '0 B'], [null, '0 B'], [0, '0 B'], [1, '1 B'], [512, '512 B'], [1023, '1023 B'],
    [1024, '1 KB'], [1536, '1.5 KB'], [1100, '1.07 KB'], [1048575, '1024 KB'], [1048576, '1 MB'],
    [5000000, '4.77 MB'], [1073741824, '1 GB'], [1610612736, '1.5 GB'], [1099511627776, '1024 GB'],
  ];
  const tables = [
    ['formatUptime', uptimes],
    ['formatBytes', sizes],
  ];
  for (const [fn, rows] of tables) {
    test(fn, async ({ page, dashboardUrl, indexer }) => {
      await page.goto(dashboardUrl);
      const outputs = await page.evaluate(([name, inputs]) => inputs.map((input) => window[name](input)),
        [fn, rows.map(([input]) => input)]);
      expect(rows.map(([input], i) => [input, outputs[i]])).toEqual(rows);
    });
  }
});
