// Takes the README's picture of the dashboard on the real stack, with the demo database that the
// stack seeds.
//
//   node e2e/screenshot.js [BUILD_DIR] [out.png]
import { chromium } from '@playwright/test';
import { guardNetwork } from './support/cdn.js';
import { startStack } from './support/stack.js';

const [binDir = process.env.KELO_BUILD_DIR, out = 'dashboard.png'] = process.argv.slice(2);
if (!binDir) {
  console.error('usage: node e2e/screenshot.js BUILD_DIR [out.png]');
  process.exit(2);
}

// As many demo documents as `./dev run` seeds.
const stack = await startStack({ binDir, demoDocs: 3000 });
const browser = await chromium.launch({ executablePath: process.env.KELO_CHROMIUM || '/usr/bin/chromium' });
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1 });
  const refused = await guardNetwork(context);
  const page = await context.newPage();
  await page.goto(stack.dashboardUrl);
  await page.locator('#db-overview-content table').waitFor();
  await page.locator('#server-status', { hasText: 'Online' }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: out });
  if (refused.length) throw new Error(`refused requests: ${refused.join(', ')}`);
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
  await stack.stop();
}
