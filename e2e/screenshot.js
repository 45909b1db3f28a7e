// Takes the README's picture of the dashboard: the real service behind the test proxy, the fake
// indexer holding a small demo data set.
//
//   node e2e/screenshot.js [path/to/kelo_indexer_ui] [out.png]
import { chromium } from '@playwright/test';
import { guardNetwork } from './support/cdn.js';
import { FakeIndexer } from './support/fake-indexer.js';
import { startProxy } from './support/proxy.js';
import { startService } from './support/service.js';

const [binary = process.env.KELO_INDEXER_UI_BINARY, out = 'dashboard.png'] = process.argv.slice(2);

const demoDocs = [
  ['Getting Started', 'Install the indexer, create a database and add your first documents.'],
  ['Query Syntax', 'Match, term, phrase and prefix queries over text and string fields.'],
  ['Schema Design', 'Choose field types; mark fields fast for sorting and filtering.'],
  ['Batch Loading', 'Send documents in batches and commit once at the end.'],
  ['Monitoring', 'Uptime, database counts and document totals at a glance.'],
].map(([title, body], i) => ({ id: String(i + 1), title, body }));

const indexer = new FakeIndexer();
indexer.version = '0.4.2';
indexer.uptime = 93784;
indexer
  .addDatabase('articles', { docs: Array.from({ length: 1250 }, (_, i) => ({ id: String(i) })), size_bytes: 3355443, segment_count: 4 })
  .addDatabase('demo', {
    docs: demoDocs,
    size_bytes: 24576,
    segment_count: 2,
    fields: [
      { name: 'id', type: 'str', stored: true, indexed: true, fast: true },
      { name: 'title', type: 'text', stored: true, indexed: true, fast: false },
      { name: 'body', type: 'text', stored: true, indexed: true, fast: false },
    ],
  })
  .addDatabase('logs', { docs: Array.from({ length: 48210 }, () => ({})), size_bytes: 73400320, segment_count: 9 });

const service = await startService(binary);
const proxy = await startProxy({ socketPath: service.socketPath });
const browser = await chromium.launch({ executablePath: process.env.KELO_CHROMIUM || '/usr/bin/chromium' });
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1 });
  const refused = await guardNetwork(context);
  const url = `${proxy.origin}/admin/indexer/`;
  await context.route(`${url}rpc`, (route) => indexer.handle(route));
  const page = await context.newPage();
  await page.goto(url);
  await page.locator('#db-overview-content table').waitFor();
  await page.locator('#server-status', { hasText: 'Online' }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: out });
  if (refused.length) throw new Error(`refused requests: ${refused.join(', ')}`);
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
  await proxy.close();
  await service.stop();
}
