// The dashboard on any network, as on the restricted networks indexers run in: the page loads
// everything from the service, so whether the public CDN it once used refuses connections or
// leaves them unanswered, it is styled at first paint, does not shift and is online at once.
import { test, expect, dashboard } from '../support/fixtures.js';

const PANES = [
  ['Overview', '#tab-overview'],
  ['Query', '#tab-query'],
  ['Documents', '#tab-documents'],
  ['API Docs', '#tab-api'],
  ['Perf Test', '#tab-perf'],
];

for (const cdn of ['refused', 'unanswered']) {
  test.describe(`with every CDN request ${cdn}`, () => {
    test.use({ cdn });

    test('styled at first paint, online within 1.5 s, no shift, no other host', async ({ page, dashboardUrl, indexer }) => {
      // The browser's own account of the load: layout shifts as they come, and when "Online" shows.
      await page.addInitScript(() => {
        const load = { shift: 0, online: null };
        window.keloLoad = load;
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) if (!entry.hadRecentInput) load.shift += entry.value;
        }).observe({ type: 'layout-shift', buffered: true });
        new MutationObserver((records, observer) => {
          if (document.getElementById('server-status')?.textContent.startsWith('Online')) {
            load.online = performance.now();
            observer.disconnect();
          }
        }).observe(document, { childList: true, subtree: true, characterData: true });
      });
      await page.goto(dashboardUrl);
      await expect(dashboard(page).status).toHaveText(/^Online/);
      // Two frames more, for any shift the last change made.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const load = await page.evaluate(() => {
        const paint = performance.getEntriesByName('first-contentful-paint')[0]?.startTime;
        const sheets = performance.getEntriesByType('resource').filter((e) => e.initiatorType === 'link');
        return {
          ...window.keloLoad,
          painted: typeof paint === 'number',
          sheets: sheets.map((e) => new URL(e.name).pathname.replace(/subset-[0-9a-f]{16}/, 'subset')),
          sheetsBeforePaint: sheets.every((e) => e.responseEnd <= paint),
        };
      });
      expect(load).toEqual({
        shift: expect.any(Number),
        online: expect.any(Number),
        painted: true,
        sheets: [
          '/admin/indexer/assets/bootstrap/5.3.3/css/bootstrap.min.css',
          '/admin/indexer/assets/bootstrap-icons/1.11.1/subset/bootstrap-icons.css',
        ],
        sheetsBeforePaint: true,
      });
      expect(load.online, 'milliseconds from the start of the navigation to "Online"').toBeLessThan(1500);
      expect(load.shift, 'cumulative layout shift').toBeLessThan(0.1);
    });
  });
}

test('the panes, the tabs, the modal and the icons work on the service\'s files alone', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('demo', { docs: [{ id: '1', title: 'hello world', body: 'first document' }] });
  await page.goto(dashboardUrl);
  const d = dashboard(page);
  await expect(d.overview).toContainText('Database: demo');

  // One pane at a time; the one without a tab never.
  for (const [tab, pane] of PANES) {
    await d.openTab(tab);
    for (const [, other] of PANES) {
      if (other === pane) await expect(page.locator(other)).toBeVisible();
      else await expect(page.locator(other)).toBeHidden();
    }
    await expect(page.locator('#tab-mcp')).toBeHidden();
  }

  // The icon font is the service's subset, and every icon on the page shows a glyph of it.
  const font = await page.evaluate(async () => {
    await document.fonts.ready;
    const icons = [...document.querySelectorAll('.bi')];
    return {
      faces: [...document.fonts].filter((f) => f.family.includes('bootstrap-icons')).map((f) => f.status),
      families: [...new Set(icons.map((i) => getComputedStyle(i, '::before').fontFamily))],
      withoutGlyph: icons.filter((i) => !/^"."$/u.test(getComputedStyle(i, '::before').content)).map((i) => i.className),
      fetched: performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('bootstrap-icons.woff')),
    };
  });
  expect(font).toEqual({
    faces: ['loaded'],
    families: ['bootstrap-icons'],
    withoutGlyph: [],
    fetched: [expect.stringMatching(/\/admin\/indexer\/assets\/bootstrap-icons\/1\.11\.1\/subset-[0-9a-f]{16}\/fonts\/bootstrap-icons\.woff2$/)],
  });

  // The framework's modal opens, and the page closes it after "Create".
  await d.openCreateModal();
  await page.locator('#db-name').fill('offline_db');
  await page.getByRole('button', { name: 'Create', exact: true }).click();
  await expect(d.modal).toBeHidden();
  await expect(d.createError).toBeHidden();
  expect(await indexer.databaseNames()).toContain('offline_db');
  await expect(d.selector.locator('option', { hasText: 'offline_db' })).toHaveCount(1);
});
