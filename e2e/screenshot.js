// Takes the README's pictures of the dashboard on the real stack, with the demo database that the
// stack seeds.
//
//   node e2e/screenshot.js [BUILD_DIR] [out.png] [--light] [--modal] [--browser] [--console] [--table] [--export]
//
// --light switches the page to the light mode with a theme message; --modal opens "New Database";
// --browser pages the demo database in the Documents pane; --console sends a search from the API
// Docs pane's request console; --table shows a match query's hits in the Query pane's table,
// sorted by views; --export holds an export of every hit of the demo database half-way.
import { parseArgs } from 'node:util';
import { chromium } from '@playwright/test';
import { guardNetwork } from './support/network.js';
import { startStack } from './support/stack.js';

const { values: flags, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    light: { type: 'boolean' },
    modal: { type: 'boolean' },
    browser: { type: 'boolean' },
    console: { type: 'boolean' },
    table: { type: 'boolean' },
    export: { type: 'boolean' },
  },
});
const [binDir = process.env.KELO_BUILD_DIR, out = 'dashboard.png'] = positionals;
if (!binDir) {
  console.error('usage: node e2e/screenshot.js BUILD_DIR [out.png] [--light] [--modal] [--browser] [--console] [--table] [--export]');
  process.exit(2);
}

// As many demo documents as `./dev run` seeds.
const stack = await startStack({ binDir, demoDocs: 3000 });
const browser = await chromium.launch({ executablePath: process.env.KELO_CHROMIUM || '/usr/bin/chromium' });
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1 });
  const refused = await guardNetwork(context);
  const page = await context.newPage();
  if (flags.light) {
    // A top-level page is its own parent, so it takes a theme message it posts itself.
    await page.addInitScript(() => {
      addEventListener('DOMContentLoaded', () => postMessage({ type: 'kelo:theme', mode: 'light' }, '*'));
    });
  }
  await page.goto(stack.dashboardUrl);
  await page.locator('#db-overview-content table').waitFor();
  await page.locator('#server-status', { hasText: 'Online' }).waitFor();
  if (flags.modal) {
    await page.getByRole('button', { name: 'New Database' }).click();
    await page.waitForFunction(() => getComputedStyle(document.getElementById('createDbModal')).opacity === '1');
  }
  // A pane's tool at the top of the picture.
  const scrollTo = (selector) => page.locator(selector).evaluate((element) => element.scrollIntoView({ block: 'start', behavior: 'instant' }));
  if (flags.browser) {
    await page.getByRole('tab', { name: 'Documents' }).click();
    await page.getByRole('button', { name: 'Show Documents' }).click();
    await page.getByRole('button', { name: 'Next page' }).click();
    await page.locator('#doc-browser-page', { hasText: 'page 2 of' }).waitFor();
    await scrollTo('#doc-browser');
  }
  if (flags.console) {
    await page.getByRole('tab', { name: 'API Docs' }).click();
    await page.locator('#apiAccordion .accordion-button', { hasText: 'Search' }).click();
    await page.getByRole('button', { name: 'Try it: search.query', exact: true }).click();
    await page.getByLabel('Params (JSON)').fill(JSON.stringify(
      { query: { type: 'match', field: 'body', value: 'throughput' }, limit: 2 }, null, 2));
    // The group closed again, so that the console and its reply fill the picture.
    await page.locator('#apiAccordion .accordion-button', { hasText: 'Search' }).click();
    await page.waitForFunction(() => !document.querySelector('#apiAccordion .collapsing, #apiAccordion .show'));
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.locator('#console-reply pre').waitFor();
    await scrollTo('#rpc-console');
  }
  // The Query pane's form with a query run in it.
  const runQuery = async (type, field, value, limit) => {
    await page.getByRole('tab', { name: 'Query' }).click();
    await page.locator('#query-type').selectOption(type);
    await page.locator('#query-field').fill(field);
    await page.locator('#query-value').fill(value);
    await page.locator('#query-limit').fill(limit);
    await page.getByRole('button', { name: 'Execute Query' }).click();
    await page.locator('#query-results .alert-info').waitFor();
  };
  if (flags.table) {
    await page.getByRole('tab', { name: 'Query' }).click();
    await page.locator('label[for="query-view-table"]').click();
    await runQuery('match', 'body', 'throughput latency', '100');
    await page.locator('#query-results').getByRole('button', { name: 'views', exact: true }).click();
    await page.locator('#query-results').getByRole('button', { name: 'views', exact: true }).click();
    await scrollTo('#query-history-heading');
  }
  let releaseExport = null;
  if (flags.export) {
    await page.getByRole('tab', { name: 'Query' }).click();
    await page.locator('label[for="query-view-table"]').click();
    await runQuery('all', '', '', '20');
    // The second page of the export waits until the picture is taken.
    const held = new Promise((resolve) => { releaseExport = resolve; });
    let pages = 0;
    await page.route('**/rpc', async (route) => {
      const body = route.request().postDataJSON();
      if (body && body.method === 'search.query' && body.params && body.params.offset > 0 && pages++ === 0) await held;
      await route.continue();
    });
    await page.getByRole('button', { name: 'Export every hit of the query' }).click();
    await page.locator('#query-export [role=progressbar][aria-valuenow="33"]').waitFor();
    // The bar's width has moved to where it stands.
    await page.locator('#query-export .progress-bar').evaluate((bar) => Promise.all(bar.getAnimations().map((a) => a.finished)));
    await page.waitForTimeout(700);
    await scrollTo('#query-history-heading');
  }
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: out });
  if (releaseExport) {
    releaseExport();
    await page.locator('#query-export .alert-success').waitFor();
  }
  if (refused.length) throw new Error(`refused requests: ${refused.join(', ')}`);
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
  await stack.stop();
}
