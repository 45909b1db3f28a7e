// The dashboard where the CDN cannot be reached, as on the restricted networks indexers run in:
// every framework file comes from the service, and the page works as it does with the CDN.
import { test, expect, dashboard } from '../support/fixtures.js';

test.use({ cdnBlocked: true });

const PANES = [
  ['Overview', '#tab-overview'],
  ['Query', '#tab-query'],
  ['Documents', '#tab-documents'],
  ['API Docs', '#tab-api'],
  ['Perf Test', '#tab-perf'],
];

test('the panes, the tabs, the modal and the icons work on the service\'s copies', async ({ page, dashboardUrl, indexer }) => {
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

  // The icon font is the service's, and an icon shows its glyph.
  const font = await page.evaluate(async () => {
    await document.fonts.ready;
    const icon = getComputedStyle(document.querySelector('.navbar-brand .bi-search'), '::before');
    return {
      faces: [...document.fonts].filter((f) => f.family.includes('bootstrap-icons')).map((f) => f.status),
      fontFamily: icon.fontFamily,
      glyph: icon.content,
      fetched: performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('bootstrap-icons.woff')),
    };
  });
  expect(font).toEqual({
    faces: ['loaded'],
    fontFamily: 'bootstrap-icons',
    glyph: expect.stringMatching(/^"."$/u),
    fetched: [expect.stringMatching(/\/admin\/indexer\/assets\/bootstrap-icons\/1\.11\.1\/font\/fonts\/bootstrap-icons\.woff2\?/)],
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
