// Long values tamed: on a phone-wide window a 120 KB field is shown cut, with a button that shows
// it whole in a box of its own, in the query's results and in the document browser; the results
// stay within the window, and twenty recent queries scroll rather than squeeze.
import { test, expect, dashboard, openDashboard } from '../support/fixtures.js';

const LONG = 'x'.repeat(120 * 1024);
const CUT = `${'x'.repeat(300)}…`;

test.use({ viewport: { width: 375, height: 800 } });

const places = [
  {
    name: "the query's results",
    show: (d) => d.runQuery(),
    list: (page) => page.locator('#query-results'),
    // The box that would scroll sideways if anything were wider than the window.
    box: (page) => page.getByRole('region', { name: 'Query results' }),
    label: 'result 1',
  },
  {
    name: 'the document browser',
    show: async (d, page) => {
      await d.openTab('Documents');
      await page.getByRole('button', { name: 'Show Documents' }).click();
    },
    list: (page) => page.locator('#doc-browser-results'),
    box: (page) => page.locator('#doc-browser-results'),
    label: 'document 1',
  },
];

for (const { name, show, list, box, label } of places) {
  test(`${name}: a long field cut, shown whole on request, within the window`, async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('long', { docs: [{ id: '1', title: 'long one', body: LONG }] });
    const d = await openDashboard(page, dashboardUrl, 'long');
    await show(d, page);
    const pre = list(page).locator('pre');
    await expect(pre).toContainText(`"body": "${CUT}"`);
    expect((await pre.textContent()).length).toBeLessThan(1000);
    // One screen at most, however narrow the column it wraps in.
    expect(await pre.evaluate((el) => el.getBoundingClientRect().height)).toBeLessThan(800);
    const within = () => box(page).evaluate((el) => el.scrollWidth <= el.clientWidth);
    expect(await within()).toBe(true);

    const whole = list(page).locator('button[data-action=whole]');
    await expect(whole).toHaveAccessibleName(`Show in full: ${label}`);
    await whole.click();
    await expect(whole).toHaveAttribute('aria-expanded', 'true');
    await expect(whole).toHaveAccessibleName(`Show less: ${label}`);
    expect(await pre.textContent()).toBe(JSON.stringify({ id: '1', title: 'long one', body: LONG }, null, 2));
    // In full it scrolls in a box of its own, from the keyboard too.
    expect(await pre.evaluate((el) => el.getBoundingClientRect().height)).toBeLessThan(450);
    await expect(pre).toHaveAttribute('tabindex', '0');
    await expect(pre).toHaveAccessibleName(`${label} in full`);
    expect(await within()).toBe(true);
    await whole.click();
    await expect(pre).toContainText(`"body": "${CUT}"`);
    await expect(whole).toHaveAttribute('aria-expanded', 'false');
  });
}

test('twenty recent queries keep the height of their text and the list scrolls', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('long');
  const entries = Array.from({ length: 20 }, (_, i) => ({ type: 'match', field: 'title', value: `v${i}`, limit: 10 }));
  const key = `kelo_indexer_ui.query_history ${JSON.stringify([new URL('rpc', dashboardUrl).href, 'long'])}`;
  await page.addInitScript(([k, v]) => localStorage.setItem(k, v), [key, JSON.stringify(entries)]);
  const d = await openDashboard(page, dashboardUrl, 'long');
  await d.openTab('Query');
  const list = page.locator('#query-history-list');
  await expect(list.getByRole('button')).toHaveCount(20);
  const squeezed = await list.getByRole('button').evaluateAll((buttons) => buttons
    .filter((b) => b.clientHeight < b.scrollHeight).map((b) => b.textContent));
  expect(squeezed).toEqual([]);
  expect(await list.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
  await expect(dashboard(page).queryResults).toBeVisible();
});
