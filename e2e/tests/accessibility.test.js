// Automated accessibility checks (axe, every rule) of the dashboard in its main states, in the dark
// mode it starts in and after a theme message switches it to light. No serious or critical finding
// may appear; of the lesser ones only those listed in LEFT, each kept for the reason given.
import AxeBuilder from '@axe-core/playwright';
import { test, expect, dashboard, connectionFailure, rpcError, DEFAULT_FIELDS } from '../support/fixtures.js';

const LEFT = {
  // The brand is a span styled as a heading and the panes are headed by h6 throughout: a level-one
  // heading would change the layout the page is built to.
  'page-has-heading-one': 'moderate',
  // The API reference's groups are h2 (the framework's accordion headers) and its method cards h6.
  'heading-order': 'moderate',
};

// Long enough to overflow any pane, with no place to break a line.
const LONG = 'x'.repeat(300);

const states = [
  { name: 'the overview of a database', show: async () => {} },
  {
    name: 'the overview of a schema with a long field name, on a narrow screen',
    fields: [...DEFAULT_FIELDS, { name: `field_${'x'.repeat(58)}`, type: 'text', stored: true, indexed: true }],
    viewport: { width: 600, height: 800 },
  },
  { name: 'the query pane with long values in the results', show: (d) => d.runQuery() },
  // The Show in full button and a document in full, then a count under way with its Cancel and
  // its busy button.
  { name: 'the query pane with a document shown in full and a count under way, on a narrow screen', viewport: { width: 375, height: 800 },
    show: async (d, page, indexer, check) => {
      await indexer.rpc('db.select', { name: 'demo' });
      await indexer.rpc('doc.add_batch', { documents: [{ id: '2', body: 'y'.repeat(2000) }, { id: '3', body: 'z'.repeat(2000) }] });
      await indexer.rpc('index.commit');
      await d.runQuery();
      await page.getByRole('button', { name: 'Show in full: result 2' }).click();
      await expect(page.getByRole('button', { name: 'Show less: result 2' })).toBeVisible();
      const held = indexer.hold('search.count');
      await page.getByRole('button', { name: 'Count Only' }).click();
      await held.arrived;
      await expect(page.getByRole('button', { name: 'Cancel the count' })).toBeVisible();
      await check();
      held.release();
    }, settled: (d) => expect(d.queryResults.page().locator('#query-count .alert-info')).toBeVisible() },
  { name: 'the query pane with an error', show: (d, page, indexer) => {
    indexer.on('search.query', () => rpcError('query refused'));
    return d.runQuery();
  }, settled: (d) => expect(d.queryResults.locator('.alert-danger')).toBeVisible() },
  { name: 'the query pane paged, counted, with its recent queries', show: async (d, page, indexer) => {
    await indexer.rpc('db.select', { name: 'demo' });
    await indexer.rpc('doc.add_batch', { documents: [{ id: '2', title: 'second' }, { id: '3', title: 'third' }] });
    await indexer.rpc('index.commit');
    await d.runQuery({ limit: '1' });
    await d.queryResults.getByRole('button', { name: 'Next page' }).click();
    await expect(d.queryResults.getByRole('navigation')).toContainText('Results 2–2 of 3');
    await page.getByRole('button', { name: 'Count Only' }).click();
    await expect(page.locator('#query-count .alert-info')).toBeVisible();
    await expect(page.getByRole('group', { name: 'Recent queries' })).toBeVisible();
    // Onto a pager button's focus ring.
    await d.queryResults.getByRole('button', { name: 'Next page' }).focus();
  } },
  { name: 'the query pane with a failed count', show: (d, page, indexer) => {
    indexer.on('search.count', () => rpcError('count refused'));
    return d.openTab('Query').then(() => page.getByRole('button', { name: 'Count Only' }).click());
  }, settled: (d) => expect(d.queryResults.page().locator('#query-count .alert-danger')).toBeVisible() },
  { name: 'the documents pane with a result', show: (d) => d.addDocuments('[{"id": "2"}]'),
    settled: (d) => expect(d.docsResults.locator('.alert')).toBeVisible() },
  // Six runs of axe, one per group: more than the usual time on a small machine.
  { name: 'the API reference, every group open in turn', slow: true, show: async (d, page, indexer, check) => {
    await d.openTab('API Docs');
    for (const group of await page.locator('#apiAccordion .accordion-button').all()) {
      await group.click();
      await expect(page.locator('#apiAccordion .accordion-collapse.show:not(.collapsing)')).toHaveCount(1);
      await check();
    }
  } },
  { name: 'the performance test after a load and a benchmark', show: async (d, page) => {
    await d.openTab('Perf Test');
    await page.locator('#perf-doc-count').fill('1000');
    await page.locator('#perf-batch-size').fill('500');
    await page.locator('#perf-start-btn').click();
    await expect(page.locator('#perf-load-results .alert-success')).toBeVisible({ timeout: 20000 });
    await page.locator('#perf-search-iters').fill('3');
    await page.locator('#perf-search-btn').click();
    await expect(page.locator('#perf-summary')).toBeVisible();
  } },
  { name: 'the performance test during a load, its chart drawing', show: async (d, page, indexer, check) => {
    await d.openTab('Perf Test');
    indexer.once('doc.add_batch', (params, call) => indexer.forward(call));
    const second = indexer.hold('doc.add_batch');
    await page.locator('#perf-doc-count').fill('2000');
    await page.locator('#perf-batch-size').fill('1000');
    await page.locator('#perf-start-btn').click();
    await second.arrived;
    await expect(page.locator('#perf-load-chart rect')).toHaveCount(1);
    await check();
    second.release();
    await expect(page.locator('#perf-load-results .alert-success')).toBeVisible({ timeout: 20000 });
  } },
  { name: 'the create modal with an error', show: async (d, page) => {
    await d.openCreateModal();
    await page.locator('#db-name').fill(' ');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await expect(d.createError).toBeVisible();
  } },
  // The table of hits sorted, with its Columns menu open; an export under way with its progress
  // and Cancel; a comparison of two queries.
  { name: 'the query pane with its table, an export under way and a comparison', show: async (d, page, indexer, check) => {
    await d.openTab('Query');
    await page.locator('#tab-query label.btn', { hasText: 'Table' }).click();
    await d.runQuery({ type: 'match', field: 'title', value: 'hello' });
    await page.locator('#query-results').getByRole('button', { name: 'title', exact: true }).click();
    await page.getByLabel('B: Value').fill('first');
    await page.getByRole('button', { name: 'Compare' }).click();
    await expect(page.locator('#compare-results ul')).toHaveCount(3);
    const held = indexer.hold('search.query');
    await page.getByRole('button', { name: 'Export every hit of the query' }).click();
    await held.arrived;
    await page.getByRole('button', { name: 'Columns' }).click();
    await expect(page.locator('.hit-columns-menu')).toBeVisible();
    await check();
    held.release();
    await expect(page.locator('#query-export .alert-success')).toBeVisible();
  } },
  // The browser's table, an import's file checked, and the editor with a problem.
  { name: 'the documents pane with its table, a checked file and the editor', show: async (d, page) => {
    await d.openTab('Documents');
    await page.locator('#doc-browser label.btn', { hasText: 'Table' }).click();
    await page.getByRole('button', { name: 'Show Documents' }).click();
    await page.locator('#doc-import-file').setInputFiles({ name: 'bad.jsonl', mimeType: 'application/octet-stream', buffer: Buffer.from('{"id": 1}\n') });
    await expect(page.locator('#doc-import-status .alert-danger')).toBeVisible();
    await page.getByRole('button', { name: 'Edit the document whose id is 1' }).click();
    await page.getByLabel('Document (JSON)').fill('{"id": "1", "colour": "red"}');
    await expect(page.locator('#doc-edit-check')).toHaveText('Not saved as it is: field "colour" is not in the schema');
  } },
  { name: 'the request console with saved and recent requests', show: async (d, page) => {
    await d.openTab('API Docs');
    for (const method of ['server.ping', 'db.none']) {
      await page.getByLabel('Method', { exact: true }).fill(method);
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await expect(page.locator('#console-reply p')).toHaveText(new RegExp(`^${method.replace('.', '\\.')} (answered|failed)`));
    }
    await page.getByLabel('Name', { exact: true }).fill('No such method');
    await page.getByRole('button', { name: 'Save the request' }).click();
    await expect(page.locator('#console-saved-list .list-group-item')).toHaveCount(1);
  } },
  { name: 'an indexer that does not answer', show: async (d, page, indexer) => {
    indexer.on('server.ping', () => connectionFailure());
    await page.reload();
  }, settled: (d) => expect(d.status).toHaveText('Offline') },
];

for (const mode of ['dark', 'light']) {
  test.describe(`in the ${mode} mode`, () => {
    for (const { name, fields, viewport, slow, show = async () => {}, settled = async () => {} } of states) {
      test(`axe finds nothing serious in ${name}`, async ({ page, dashboardUrl, indexer }) => {
        test.slow(!!slow);
        if (viewport) await page.setViewportSize(viewport);
        await indexer.createDatabase('demo', {
          docs: [{ id: '1', title: `hello world ${LONG}`, body: `first document ${LONG}` }],
          ...(fields && { fields }),
        });
        // A top-level page is its own parent, so it takes a theme message it posts itself.
        await page.addInitScript((wanted) => {
          addEventListener('DOMContentLoaded', () => postMessage({ type: 'kelo:theme', mode: wanted }, '*'));
        }, mode);
        await page.goto(dashboardUrl);
        const d = dashboard(page);
        await expect(page.locator('html')).toHaveAttribute('data-bs-theme', mode);
        await expect(d.overview).toContainText('Database: demo');
        const found = [];
        // A button the pointer rests on fades to its hover colours, and one re-enabled under it
        // fades again when its operation ends: axe must see the colours, not a frame of the fade.
        const check = async () => {
          await page.mouse.move(0, 0);
          await page.evaluate(() => Promise.all(document.getAnimations()
            .filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))));
          const { violations } = await new AxeBuilder({ page }).analyze();
          found.push(...violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) })));
        };
        await show(d, page, indexer, check);
        await settled(d);
        await check();
        expect(found.filter((v) => LEFT[v.id] !== v.impact)).toEqual([]);
      });
    }
  });
}
