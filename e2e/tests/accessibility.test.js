// Automated accessibility checks (axe, every rule) of the dashboard in its main states. The
// findings listed in OPEN are known and kept by the page's fixed palette and structure; anything
// else fails.
import AxeBuilder from '@axe-core/playwright';
import { test, expect, dashboard } from '../support/fixtures.js';

const OPEN = [
  // The status green on the dark navbar, and the outlined Refresh and Delete buttons on the dark
  // sidebar cards, are below 4.5:1.
  'color-contrast #server-status > span',
  'color-contrast .btn-outline-secondary',
  'color-contrast #deleteDbBtn',
  // The brand is a span styled as a heading, and the headings are h6 throughout.
  'page-has-heading-one html',
];

const states = [
  { name: 'the overview of a database', show: async () => {} },
  { name: 'the query pane with results', show: (d) => d.runQuery() },
  { name: 'the documents pane with a result', show: (d) => d.addDocuments('[{"id": "2"}]') },
  { name: 'the create modal with an error', show: async (d, page) => {
    await d.openCreateModal();
    await page.locator('#db-name').fill(' ');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await expect(d.createError).toBeVisible();
  } },
];

for (const { name, show } of states) {
  test(`axe finds nothing new in ${name}`, async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('demo', { docs: [{ id: '1', title: 'hello world', body: 'first document' }] });
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: demo');
    await show(d, page);
    const { violations } = await new AxeBuilder({ page }).analyze();
    const found = violations.flatMap((v) => v.nodes.map((n) => `${v.id} ${n.target.join(' ')}`));
    expect(found.filter((f) => !OPEN.includes(f))).toEqual([]);
  });
}
