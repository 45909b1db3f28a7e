// Takes the README's pictures of the dashboard on the real stack, with the demo database that the
// stack seeds.
//
//   node e2e/screenshot.js [BUILD_DIR] [out.png] [--light] [--offline] [--modal]
//
// --light switches the page to the light mode with a theme message; --offline fails every CDN
// request, so the framework's files come from the service; --modal opens "New Database".
import { parseArgs } from 'node:util';
import { chromium } from '@playwright/test';
import { guardNetwork } from './support/cdn.js';
import { startStack } from './support/stack.js';

const { values: flags, positionals } = parseArgs({
  allowPositionals: true,
  options: { light: { type: 'boolean' }, offline: { type: 'boolean' }, modal: { type: 'boolean' } },
});
const [binDir = process.env.KELO_BUILD_DIR, out = 'dashboard.png'] = positionals;
if (!binDir) {
  console.error('usage: node e2e/screenshot.js BUILD_DIR [out.png] [--light] [--offline] [--modal]');
  process.exit(2);
}

// As many demo documents as `./dev run` seeds.
const stack = await startStack({ binDir, demoDocs: 3000 });
const browser = await chromium.launch({ executablePath: process.env.KELO_CHROMIUM || '/usr/bin/chromium' });
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1 });
  const refused = await guardNetwork(context, { blockCdn: flags.offline });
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
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: out });
  if (refused.length) throw new Error(`refused requests: ${refused.join(', ')}`);
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
  await stack.stop();
}
