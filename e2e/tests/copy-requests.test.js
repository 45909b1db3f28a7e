// "Copy as JSON-RPC" and "Copy as curl" in the Query pane, the document browser and the request
// console: the exact body the page sent, and a command that gets the same answer from a terminal,
// whatever the indexer has selected by then.
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { test, expect, openDashboard } from '../support/fixtures.js';

const run = promisify(execFile);

// What Copy as JSON-RPC says of a body that acts on the selection the page made for it.
const NEEDS_DEMO = 'Copied to the clipboard. search.query acts on the indexer\'s selected database: '
  + 'send db.select for "demo" first, or copy as curl, which does.';

// Each place: what sends its request, the container of its copy buttons, the method it sends and
// what Copy as JSON-RPC says.
const places = [
  {
    name: 'the Query pane',
    copies: '#query-copy',
    method: 'search.query',
    copiedNote: NEEDS_DEMO,
    send: (d) => d.runQuery({ type: 'match', field: 'body', value: 'quick', limit: '2' }),
    settled: (d) => expect(d.queryResults).toContainText('Found 3 document(s)'),
  },
  {
    name: 'the document browser',
    copies: '#doc-browser-copy',
    method: 'search.query',
    copiedNote: NEEDS_DEMO,
    send: async (d, page) => {
      await d.openTab('Documents');
      await page.getByRole('button', { name: 'Show Documents' }).click();
      await expect(page.locator('#doc-browser-page')).toHaveText('demo: page 1 of 1 (4 document(s))');
    },
    settled: async () => {},
  },
  {
    name: 'the request console',
    copies: '#console-copy',
    method: 'db.list',
    copiedNote: 'Copied to the clipboard',
    send: async (d, page) => {
      await d.openTab('API Docs');
      await page.getByLabel('Method', { exact: true }).fill('db.list');
      await page.getByRole('button', { name: 'Send', exact: true }).click();
    },
    settled: (d, page) => expect(page.locator('#console-reply pre')).toBeVisible(),
  },
];

const DOCS = [
  { id: '1', title: 'one', body: 'the quick brown fox' },
  { id: '2', title: "it's", body: 'quick "quoted" words' },
  { id: '3', title: 'three', body: 'a quick $(touch pwned) \\ backslash' },
  { id: '4', title: 'four', body: 'nothing here' },
];

// Only the time the indexer took may differ between two answers to the same request.
const withoutTime = (reply) => {
  const { took_ms: _, ...rest } = reply;
  return rest;
};

const allowClipboard = (context, dashboardUrl) => context.grantPermissions(
  ['clipboard-read', 'clipboard-write'], { origin: new URL(dashboardUrl).origin });

// The dashboard with the demo database selected and its overview shown, beside an empty one.
async function openDemo(page, dashboardUrl, indexer) {
  await indexer.createDatabase('demo', { docs: DOCS });
  await indexer.createDatabase('other');
  return openDashboard(page, dashboardUrl, 'demo');
}

// The output of `command` run by the shell in an empty directory of its own, where a command
// substitution that escaped its quotes would leave a file.
async function shellOutput(command) {
  const cwd = await mkdtemp(join(tmpdir(), 'kelo-curl-'));
  try {
    const { stdout } = await run('sh', ['-c', command], { cwd, timeout: 20000 });
    expect(await readdir(cwd)).toEqual([]);
    return stdout;
  } finally {
    await rm(cwd, { recursive: true });
  }
}

// What the button `name` of the copy buttons in `bar` puts on the clipboard, once it says `note`.
async function clipboardAfter(page, bar, name, note = 'Copied to the clipboard') {
  await bar.getByRole('button', { name }).click();
  await expect(bar.getByRole('status')).toHaveText(note);
  return page.evaluate(() => navigator.clipboard.readText());
}

for (const { name, copies, method, copiedNote, send, settled } of places) {
  test.describe(name, () => {
    test('offers nothing before a request, then the exact body sent and a curl command that gets the same reply', async ({ page, context, dashboardUrl, indexer }) => {
      await allowClipboard(context, dashboardUrl);
      const d = await openDemo(page, dashboardUrl, indexer);
      const bar = page.locator(copies);
      await expect(bar).toBeHidden();
      await send(d, page);
      await settled(d, page);

      const body = await clipboardAfter(page, bar, 'Copy as JSON-RPC', copiedNote);
      const call = indexer.calls.find((c) => c.page === page && c.body === body);
      expect(call, `a call with the body ${body}`).toBeDefined();
      expect(call.method).toBe(method);
      expect(Object.keys(JSON.parse(body))).toEqual(['jsonrpc', 'id', 'method', 'params']);

      const command = await clipboardAfter(page, bar, 'Copy as curl');
      const endpoint = new URL('rpc', dashboardUrl).href;
      expect(command.startsWith(`curl -sS '${endpoint}' -H 'Content-Type: application/json' --data-raw '`)).toBe(true);
      // Run when the indexer has another database selected, as after the operator chose one.
      await indexer.rpc('db.select', { name: 'other' });
      const reply = JSON.parse(await shellOutput(command));
      expect(reply.id).toBe(call.id);
      expect(reply.error).toBeUndefined();
      expect(withoutTime(reply.result)).toEqual(withoutTime(call.reply));
    });
  });
}

test('quoting for the shell keeps every character of the body', async ({ page, context, dashboardUrl, indexer }) => {
  await allowClipboard(context, dashboardUrl);
  const d = await openDemo(page, dashboardUrl, indexer);
  const value = `it's "it'''s" $(touch pwned) \`touch pwned\` \\ \\' ! $HOME %s\ttab`;
  await d.runQuery({ type: 'match', field: 'title', value });
  await expect(page.locator('#query-copy')).toBeVisible();
  const command = await clipboardAfter(page, page.locator('#query-copy'), 'Copy as curl');
  // The shell hands the command its last word unchanged: printf in place of curl writes it out.
  const body = await shellOutput(command.replace(/^curl .* --data-raw /, 'printf %s '));
  expect(body).toBe(indexer.callsOf('search.query')[0].body);
  expect(JSON.parse(body).params.query.value).toBe(value);
});

test('without a clipboard, the text is shown and selected for the keyboard', async ({ page, dashboardUrl, indexer }) => {
  await page.addInitScript(() => { delete Navigator.prototype.clipboard; });
  const d = await openDemo(page, dashboardUrl, indexer);
  await d.runQuery();
  const bar = page.locator('#query-copy');
  await bar.getByRole('button', { name: 'Copy as curl' }).click();
  await expect(bar.getByRole('status')).toHaveText('The browser did not allow copying: the text is selected, copy it with the keyboard');
  const text = bar.getByRole('textbox');
  await expect(text).toBeFocused();
  const shown = await text.inputValue();
  expect(shown).toMatch(/^curl -sS /);
  expect(await text.evaluate((box) => [box.selectionStart, box.selectionEnd])).toEqual([0, shown.length]);
  // The next request hides it again.
  await d.runQuery();
  await expect(text).toBeHidden();
});

test('the copy buttons work from the keyboard', async ({ page, context, dashboardUrl, indexer }) => {
  await allowClipboard(context, dashboardUrl);
  const d = await openDemo(page, dashboardUrl, indexer);
  await d.runQuery();
  const bar = page.locator('#query-copy');
  await bar.getByRole('button', { name: 'Copy as JSON-RPC' }).focus();
  await page.keyboard.press('Enter');
  await expect(bar.getByRole('status')).toHaveText(NEEDS_DEMO);
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(indexer.callsOf('search.query')[0].body);
  await page.keyboard.press('Tab');
  await expect(bar.getByRole('button', { name: 'Copy as curl' })).toBeFocused();
  await page.keyboard.press('Space');
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toMatch(/^curl /);
});
