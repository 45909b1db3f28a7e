// The Query pane from the keyboard: Ctrl+Enter (Cmd+Enter on macOS) runs the query from any of its
// inputs, "/" outside a field jumps to the query's value, and the pager, the count and the history
// answer Enter and Space with names a screen reader can say.
import {
  test, expect, openDashboard, historyEntries, queuedGroupsSent,
} from '../support/fixtures.js';

const DOCS = [{ id: '1', title: 'one' }, { id: '2', title: 'two' }, { id: '3', title: 'three' }];

const queriesSent = async (page, indexer) => (await queuedGroupsSent(page, indexer))
  .filter((c) => c.method === 'search.query').length;

async function open(page, dashboardUrl, indexer) {
  await indexer.createDatabase('alpha', { docs: DOCS });
  return openDashboard(page, dashboardUrl, 'alpha');
}

const platforms = [
  { name: 'Linux', platform: 'Linux x86_64', runs: 'Control+Enter', ignored: ['Meta+Enter', 'Control+Shift+Enter', 'Control+Alt+Enter'], key: 'Ctrl' },
  { name: 'macOS', platform: 'MacIntel', runs: 'Meta+Enter', ignored: ['Control+Enter', 'Meta+Shift+Enter', 'Meta+Control+Enter'], key: 'Cmd' },
];
// Enter alone submits from a text field as any form does; in the type list it does nothing.
const INPUTS = ['#query-type', '#query-field', '#query-value', '#query-limit'];

for (const { name, platform, runs, ignored, key } of platforms) {
  test(`on ${name} ${runs} runs the query once from each of its inputs`, async ({ page, dashboardUrl, indexer }) => {
    await page.addInitScript((p) => {
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => p });
      Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => undefined });
    }, platform);
    const d = await open(page, dashboardUrl, indexer);
    await d.openTab('Query');
    await expect(page.locator('#query-run-key')).toHaveText(key);
    await page.locator('#query-limit').fill('2');
    for (const [i, input] of INPUTS.entries()) {
      await page.locator(input).focus();
      for (const keys of ignored) await page.locator(input).press(keys);
      await page.locator(input).press(runs);
      await expect(d.queryResults.locator('.alert-info')).toHaveText(/^Found 3 document\(s\)/);
      expect(await queriesSent(page, indexer), `after ${runs} in ${input}`).toBe(i + 1);
      await expect(page.locator(input)).toBeFocused();
    }
    expect(indexer.callsOf('search.query').map((c) => c.params)).toEqual(Array(4).fill({ query: { type: 'all' }, limit: 2 }));
  });
}

test('Ctrl+Enter keeps to the form\'s rules: a limit out of range sends nothing', async ({ page, dashboardUrl, indexer }) => {
  const d = await open(page, dashboardUrl, indexer);
  await d.openTab('Query');
  await page.locator('#query-limit').fill('5000');
  await page.locator('#query-limit').press('Control+Enter');
  expect(await queriesSent(page, indexer)).toBe(0);
  expect(await page.locator('#query-limit').evaluate((input) => input.validity.rangeOverflow)).toBe(true);
});

test.describe('"/"', () => {
  const places = [
    { name: 'on the page itself', at: (page) => page.evaluate(() => document.activeElement.blur()), jumps: true },
    { name: 'on a tab of another pane', tab: 'Documents', at: (page) => page.locator('#tab-documents-btn').focus(), jumps: true },
    { name: 'on a button', at: (page) => page.getByRole('button', { name: 'Refresh' }).focus(), jumps: true },
    { name: 'on the Query tab itself', tab: 'Query', at: (page) => page.locator('#tab-query-btn').focus(), jumps: true, steps: 0 },
    { name: 'in the documents text', tab: 'Documents', at: (page) => page.locator('#docs-input').focus(), types: '#docs-input' },
    { name: 'in the query field', tab: 'Query', at: (page) => page.locator('#query-field').focus(), types: '#query-field' },
    { name: 'in the database list', at: (page) => page.locator('#db-selector').focus() },
    {
      name: 'in something editable',
      at: (page) => page.evaluate(() => {
        const note = Object.assign(document.createElement('div'), { id: 'note', contentEditable: 'true' });
        document.body.append(note);
        note.focus();
      }),
      types: '#note',
    },
    {
      name: 'in the New Database dialog',
      at: async (page, d) => {
        await d.openCreateModal();
        // The dialog takes the focus itself once shown.
        await expect(d.modal).toBeFocused();
        await page.getByRole('button', { name: 'Cancel' }).focus();
      },
    },
  ];
  for (const { name, tab = 'Overview', at, jumps = false, types, steps = 1 } of places) {
    test(`${name} ${jumps ? 'jumps to the query value' : 'is left alone'}`, async ({ page, dashboardUrl, indexer }) => {
      const d = await open(page, dashboardUrl, indexer);
      if (tab !== 'Overview') await d.openTab(tab);
      await at(page, d);
      const focused = await page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
      const entries = await historyEntries(page);
      await page.keyboard.press('/');
      if (jumps) {
        await expect(d.tab('Query')).toHaveAttribute('aria-selected', 'true');
        await expect(page.locator('#query-value')).toBeFocused();
        await expect(page.locator('#query-value')).toHaveValue('');
        expect(new URL(page.url()).hash).toMatch(/^#tab=query&/);
        // The switch is the operator's own step, one Back undoes.
        expect(await historyEntries(page)).toBe(entries + steps);
        return;
      }
      await expect(d.tab(tab)).toHaveAttribute('aria-selected', 'true');
      expect(await page.evaluate(() => document.activeElement.id || document.activeElement.tagName)).toBe(focused);
      if (types) {
        expect(await page.locator(types).evaluate((e) => ('value' in e ? e.value : e.textContent))).toBe('/');
      }
      expect(await historyEntries(page)).toBe(entries);
    });
  }
});

test('the pager, the count and the history work from the keyboard', async ({ page, dashboardUrl, indexer }) => {
  const d = await open(page, dashboardUrl, indexer);
  await page.keyboard.press('/');
  await page.locator('#query-limit').fill('1');
  await page.locator('#query-value').press('Control+Enter');

  const pager = d.queryResults.getByRole('navigation', { name: 'Query result pages' });
  const next = pager.getByRole('button', { name: 'Next page' });
  const previous = pager.getByRole('button', { name: 'Previous page' });
  await expect(pager).toContainText('Results 1–1 of 3');
  await next.focus();
  await page.keyboard.press('Enter');
  await expect(pager).toContainText('Results 2–2 of 3');
  // Its page went, and the new page's button took the focus over.
  await expect(next).toBeFocused();
  await page.keyboard.press(' ');
  await expect(pager).toContainText('Results 3–3 of 3');
  // At the end Next is off, and the focus goes to the way back.
  await expect(next).toBeDisabled();
  await expect(previous).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(pager).toContainText('Results 2–2 of 3');
  await expect(previous).toBeFocused();

  await page.getByRole('button', { name: 'Count Only' }).focus();
  await page.keyboard.press('Enter');
  await expect(page.locator('#query-count')).toHaveText('3 document(s) match {"type":"all"}');

  const entry = page.getByRole('group', { name: 'Recent queries' }).getByRole('button', { name: '{"type":"all"} · limit 1' });
  await entry.focus();
  await page.keyboard.press('Enter');
  await expect(pager).toContainText('Results 1–1 of 3');
  expect(indexer.callsOf('search.query').map((c) => c.params.offset ?? 0)).toEqual([0, 1, 2, 1, 0]);

  await page.getByRole('button', { name: 'Clear recent queries' }).focus();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('group', { name: 'Recent queries' })).toBeHidden();
  await expect(page.locator('#query-value')).toBeFocused();
});
