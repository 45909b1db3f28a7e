// Takes the README's pictures of the dashboard on the real stack, with the demo database that the
// stack seeds.
//
//   node e2e/screenshot.js [BUILD_DIR] [out.png] [--light] [--modal] [--browser] [--console]
//
// --light switches the page to the light mode with a theme message; --modal opens "New Database";
// --browser pages the demo database in the Documents pane; --console sends a search from the API
// Docs pane's request console.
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
  },
});
const [binDir = process.env.KELO_BUILD_DIR, out = 'dashboard.png'] = positionals;
if (!binDir) {
  console.error('usage: node e2e/screenshot.js BUILD_DIR [out.png] [--light] [--modal] [--browser] [--console]');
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
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: out });
  if (refused.length) throw new Error(`refused requests: ${refused.join(', ')}`);
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
  await stack.stop();
}
