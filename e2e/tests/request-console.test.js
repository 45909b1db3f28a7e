// The request console of the API Docs pane: each method's example to try, any method and params,
// the reply or the error with the time it took, and a confirmation before a destructive method.
import AxeBuilder from '@axe-core/playwright';
import { test, expect, dashboard, rpcError } from '../support/fixtures.js';

const MARKUP = '<img src="x" onerror="window.pwned=1"><b>&amp;</b>';

function requestConsole(page) {
  return {
    method: page.getByLabel('Method', { exact: true }),
    params: page.getByLabel('Params (JSON)'),
    send: page.getByRole('button', { name: 'Send', exact: true }),
    reply: page.locator('#console-reply'),
    tryIt: (method) => page.getByRole('button', { name: `Try it: ${method}`, exact: true }),
    async openGroup(name) {
      await page.locator('#apiAccordion .accordion-button', { hasText: name }).click();
      await expect(page.locator('#apiAccordion .collapsing')).toHaveCount(0);
    },
  };
}

async function openConsole(page, dashboardUrl) {
  await page.goto(dashboardUrl);
  const d = dashboard(page);
  await d.openTab('API Docs');
  // The start-up's calls are done, so that what follows is the console's alone.
  await expect(d.status).toHaveText(/Online/);
  return requestConsole(page);
}

// The calls that reached the indexer after the first `count`, without the polls.
const sentSince = (indexer, count) => indexer.calls.slice(count)
  .filter((c) => !['server.ping', 'server.stats'].includes(c.method));

test('every method card has a Try it that puts its example into the console', async ({ page, dashboardUrl, indexer }) => {
  // Eighteen cards in six groups: 23 s of the usual 30 on two cores.
  test.slow();
  const c = await openConsole(page, dashboardUrl);
  const cards = await page.locator('#apiAccordion .card-body').evaluateAll((bodies) => bodies.map((body) => ({
    example: JSON.parse(body.querySelector(':scope > pre > code').textContent),
    group: body.closest('.accordion-item').querySelector('.accordion-button').firstChild.nextSibling.textContent,
  })));
  expect(cards).toHaveLength(18);
  for (const { example: { method, params }, group } of cards) {
    if (!(await c.tryIt(method).isVisible())) await c.openGroup(group);
    await c.tryIt(method).click();
    await expect(c.method).toHaveValue(method);
    expect(JSON.parse(await c.params.inputValue())).toEqual(params);
    await expect(c.params).toBeFocused();
    const destructive = ['server.exit', 'db.delete', 'doc.delete'].includes(method);
    await expect(c.tryIt(method)).toHaveClass(destructive ? /btn-outline-danger/ : /btn-outline-primary/);
    await expect(c.send).toHaveClass(destructive ? /btn-danger/ : /btn-primary/);
  }
  // Trying puts in; only Send sends.
  expect(indexer.calls.filter((call) => !['server.ping', 'server.stats', 'db.list'].includes(call.method))).toEqual([]);
});

test('a result: the reply as indented JSON, with the time, for exactly the call written', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha', { docs: [{ id: '1' }, { id: '2' }] });
  const c = await openConsole(page, dashboardUrl);
  await expect(page.locator('#db-overview-content')).toContainText('Database: alpha');
  await c.openGroup('Database');
  await c.tryIt('db.select').click();
  await c.params.fill('{"name": "alpha"}');
  const before = indexer.calls.length;
  await c.send.click();
  await expect(c.reply.locator('p')).toHaveText(/^db\.select answered in \d+ms$/);
  const [call] = sentSince(indexer, before);
  expect(JSON.parse(call.body)).toEqual({ jsonrpc: '2.0', id: call.id, method: 'db.select', params: { name: 'alpha' } });
  await expect(c.reply.locator('pre')).toHaveText(JSON.stringify(call.reply, null, 2));
  expect(call.reply).toEqual({ success: true, name: 'alpha', doc_count: 2 });

  // A method on the selected database goes alone: the console adds no db.select of its own.
  await c.method.fill('db.info');
  await c.params.fill('');
  await c.send.click();
  await expect(c.reply.locator('p')).toHaveText(/^db\.info answered in \d+ms$/);
  expect(sentSince(indexer, before).map((x) => [x.method, x.params])).toEqual([['db.select', { name: 'alpha' }], ['db.info', {}]]);
  expect(JSON.parse(await c.reply.locator('pre').textContent())).toMatchObject({ name: 'alpha', doc_count: 2 });
});

test('an error: the message, with the time', async ({ page, dashboardUrl, indexer }) => {
  const c = await openConsole(page, dashboardUrl);
  await c.method.fill('no.such.method');
  await c.send.click();
  await expect(c.reply.locator('p')).toHaveText(/^no\.such\.method failed after \d+ms$/);
  await expect(c.reply.locator('.alert-danger')).toHaveText('Error: Method not found: no.such.method');
});

const notSent = [
  { name: 'no method', method: '', params: '{}', shown: 'Enter a method' },
  { name: 'params that are not JSON', method: 'db.list', params: '{"name": ', shown: /^Invalid JSON in params: / },
];
for (const { name, method, params, shown } of notSent) {
  test(`${name}: nothing is sent`, async ({ page, dashboardUrl, indexer }) => {
    const c = await openConsole(page, dashboardUrl);
    const before = indexer.calls.length;
    await c.method.fill(method);
    await c.params.fill(params);
    await c.send.click();
    await expect(c.reply.locator('.alert-danger')).toHaveText(shown);
    expect(sentSince(indexer, before)).toEqual([]);
  });
}

const destructive = [
  { method: 'server.exit', group: 'Server', params: {}, warning: 'It shuts the indexer down.' },
  { method: 'db.delete', group: 'Database', params: { name: 'alpha' }, warning: 'It deletes the database and all its data.' },
  { method: 'doc.delete', group: 'Documents', params: { field: 'id', value: '1' }, warning: 'It deletes every document that matches.' },
];
for (const { method, group, params, warning } of destructive) {
  test(`${method} asks first, and declining sends nothing`, async ({ page, dashboardUrl, indexer, dialogs }) => {
    await indexer.createDatabase('alpha', { docs: [{ id: '1' }] });
    const c = await openConsole(page, dashboardUrl);
    await c.openGroup(group);
    await c.tryIt(method).click();
    await c.params.fill(JSON.stringify(params));
    const before = indexer.calls.length;
    dialogs.confirmAnswers.push(false);
    await c.send.click();
    await expect(c.reply).toHaveText(`Not sent: ${method} was not confirmed`);
    expect(dialogs).toEqual([{ type: 'confirm', message: `Send ${method} with ${JSON.stringify(params)}? ${warning}` }]);
    expect(sentSince(indexer, before)).toEqual([]);
    expect(await indexer.rpc('server.ping')).toMatchObject({ status: 'ok' });
    expect((await indexer.rpc('db.list')).databases).toEqual([expect.objectContaining({ name: 'alpha', doc_count: 1 })]);
  });
}

test('a destructive method confirmed is sent', async ({ page, dashboardUrl, indexer, dialogs }) => {
  await indexer.createDatabase('alpha');
  const c = await openConsole(page, dashboardUrl);
  await c.method.fill('db.delete');
  await c.params.fill('{"name": "alpha"}');
  await expect(c.send).toHaveClass(/btn-danger/);
  await c.send.click();
  await expect(c.reply.locator('pre')).toHaveText(JSON.stringify({ success: true }, null, 2));
  expect(dialogs.map((x) => x.message)).toEqual(['Send db.delete with {"name":"alpha"}? It deletes the database and all its data.']);
  expect(await indexer.databaseNames()).toEqual([]);
});

test('a request waits for the running group on the selected database', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('alpha');
  const held = indexer.hold('db.info');
  await page.goto(dashboardUrl);
  const d = dashboard(page);
  await held.arrived;
  await d.openTab('API Docs');
  const c = requestConsole(page);
  await c.method.fill('db.select');
  await c.params.fill('{"name": "alpha"}');
  await c.send.click();
  await expect(c.reply.getByRole('status')).toHaveText('Waiting for the running database overview to finish...');
  expect(indexer.callsOf('db.select')).toHaveLength(1);
  held.release();
  await expect(c.reply.locator('p')).toHaveText(/^db\.select answered in/);
  expect(indexer.calls.map((x) => x.method).filter((m) => ['db.select', 'db.info', 'schema.get'].includes(m)))
    .toEqual(['db.select', 'db.info', 'schema.get', 'db.select']);
});

test('markup in a reply and in an error is shown as text', async ({ page, dashboardUrl, indexer }) => {
  indexer.on('server.stats', () => ({ note: MARKUP })).on('db.list', () => rpcError(MARKUP));
  const c = await openConsole(page, dashboardUrl);
  await c.method.fill('server.stats');
  await c.send.click();
  await expect(c.reply.locator('pre')).toHaveText(JSON.stringify({ note: MARKUP }, null, 2));
  await c.method.fill('db.list');
  await c.send.click();
  await expect(c.reply.locator('.alert-danger')).toHaveText(`Error: ${MARKUP}`);
  await c.method.fill(MARKUP);
  await c.send.click();
  await expect(c.reply.locator('p')).toContainText(`${MARKUP} failed after`);
  await expect(page.locator('#rpc-console img, #rpc-console b')).toHaveCount(0);
  expect(await page.evaluate(() => window.pwned)).toBeUndefined();
});

test.describe('the keyboard', () => {
  // The same chord as the Query pane's: Cmd+Enter on macOS, Ctrl+Enter elsewhere.
  const chords = [
    { name: 'Ctrl+Enter in the params', box: 'params', chord: 'Control+Enter', platform: 'Linux x86_64' },
    { name: 'Cmd+Enter in the params on macOS', box: 'params', chord: 'Meta+Enter', platform: 'MacIntel' },
    { name: 'Ctrl+Enter in the method', box: 'method', chord: 'Control+Enter', platform: 'Linux x86_64' },
  ];
  for (const { name, box, chord, platform } of chords) {
    test(`${name} sends`, async ({ page, dashboardUrl, indexer }) => {
      await page.addInitScript((p) => {
        Object.defineProperty(Navigator.prototype, 'platform', { get: () => p });
        Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => undefined });
      }, platform);
      const c = await openConsole(page, dashboardUrl);
      await c.method.fill('db.list');
      await c.params.fill('{}');
      await c[box].focus();
      await page.keyboard.press(chord);
      await expect(c.reply.locator('p')).toHaveText(/^db\.list answered in/);
      // The chord adds no line to the box.
      await expect(c.params).toHaveValue('{}');
    });
  }

  test('from a method card to its reply', async ({ page, dashboardUrl, indexer }) => {
    const c = await openConsole(page, dashboardUrl);
    const header = page.locator('#apiAccordion .accordion-button', { hasText: 'Server' });
    await header.focus();
    await page.keyboard.press('Enter');
    await expect(page.locator('#apiServer')).toHaveClass(/show/);
    await c.tryIt('server.ping').focus();
    await page.keyboard.press('Enter');
    await expect(c.params).toBeFocused();
    await page.keyboard.press('Control+Enter');
    await expect(c.reply.locator('p')).toHaveText(/^server\.ping answered in/);
    // Tab from the params reaches Send, which Enter presses too.
    await c.params.focus();
    await page.keyboard.press('Tab');
    await expect(c.send).toBeFocused();
    await page.keyboard.press('Enter');
    await expect.poll(() => indexer.callsOf('server.ping').filter((x) => x.page === page).length).toBeGreaterThan(1);
  });
});

for (const mode of ['dark', 'light']) {
  test(`axe finds nothing serious in the console in the ${mode} mode`, async ({ page, dashboardUrl, indexer }) => {
    await page.addInitScript((wanted) => {
      addEventListener('DOMContentLoaded', () => postMessage({ type: 'kelo:theme', mode: wanted }, '*'));
    }, mode);
    const c = await openConsole(page, dashboardUrl);
    await expect(page.locator('html')).toHaveAttribute('data-bs-theme', mode);
    const found = [];
    const check = async () => {
      const { violations } = await new AxeBuilder({ page }).analyze();
      found.push(...violations.filter((v) => ['serious', 'critical'].includes(v.impact))
        .map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) })));
    };
    await c.openGroup('Server');
    await c.tryIt('rpc.discover').click();
    await c.send.click();
    await expect(c.reply.locator('pre')).toBeVisible();
    await check();
    await c.method.fill('no.such.method');
    await c.send.click();
    await expect(c.reply.locator('.alert-danger')).toBeVisible();
    await check();
    expect(found).toEqual([]);
  });
}
