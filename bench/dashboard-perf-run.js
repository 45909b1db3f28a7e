#!/usr/bin/env node
// Runs the dashboard's own Perf Test in Debian's chromium against a running stack and prints the
// figures the page reports: a load into perf_test, then the search benchmark, and what its charts
// say. Start the stack first (e2e/stack --bin-dir BUILD_DIR prints the dashboard's URL), then:
//
//   node bench/dashboard-perf-run.js URL [--docs N] [--batch N] [--iterations N] [--screenshot FILE]
//
// Defaults: 100000 documents in batches of 1000, 100 iterations, no screenshot. perf_test is left
// in the indexer, as the page leaves it. Needs the test packages of e2e/ ("npm ci" there).
'use strict';
const path = require('path');

const e2e = path.join(__dirname, '..', 'e2e');
const { chromium } = require(path.join(e2e, 'node_modules', '@playwright', 'test'));

function parseArgs(argv) {
  const options = { docs: 100000, batch: 1000, iterations: 100, screenshot: null };
  const [url, ...rest] = argv;
  if (!url || url.startsWith('--')) return null;
  for (let i = 0; i < rest.length; i += 2) {
    const name = rest[i].replace(/^--/, '');
    const value = rest[i + 1];
    if (!(name in options) || value === undefined) return null;
    options[name] = name === 'screenshot' ? value : Number(value);
    if (name !== 'screenshot' && !(Number.isInteger(options[name]) && options[name] >= 1)) return null;
  }
  return { url, ...options };
}

// A whole load of 100,000 may take minutes on a slow machine; each call keeps the page's own 60 s limit.
const RUN_TIMEOUT_MS = 30 * 60 * 1000;

// The result box's text once the run has ended; a danger box ends the script.
async function finished(page, id) {
  const box = page.locator(`#${id} .alert-success, #${id} .alert-danger`);
  await box.waitFor({ timeout: RUN_TIMEOUT_MS });
  const text = await box.evaluate((el) => el.innerText);
  if (await box.evaluate((el) => el.classList.contains('alert-danger'))) {
    throw new Error(`the page reported: ${text}`);
  }
  return text;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (!args) {
    console.error('usage: node bench/dashboard-perf-run.js URL [--docs N] [--batch N] [--iterations N] [--screenshot FILE]');
    process.exit(2);
  }
  const { guardNetwork } = await import(path.join(e2e, 'support', 'network.js'));
  const browser = await chromium.launch({ executablePath: process.env.KELO_CHROMIUM || '/usr/bin/chromium' });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1, locale: 'en-US' });
    const refused = await guardNetwork(context);
    const page = await context.newPage();
    await page.goto(args.url);
    await page.locator('#server-status', { hasText: 'Online' }).waitFor();
    await page.getByRole('tab', { name: 'Perf Test' }).click();
    await page.locator('#tab-perf.show').waitFor();

    await page.locator('#perf-doc-count').fill(String(args.docs));
    await page.locator('#perf-batch-size').fill(String(args.batch));
    await page.locator('#perf-start-btn').click();
    const load = await finished(page, 'perf-load-results');

    await page.locator('#perf-search-iters').fill(String(args.iterations));
    await page.locator('#perf-search-btn').click();
    const search = await finished(page, 'perf-search-results');

    const summary = await page.locator('#perf-summary-content tr')
      .evaluateAll((rows) => rows.map((r) => [...r.children].map((c) => c.textContent.trim()).join(': ')));
    console.log(load, '\n');
    console.log(search, '\n');
    console.log(summary.join('\n'));
    // The charts' text alternatives: each batch's rate and the spread of the latencies.
    const charts = await page.locator('#perf-load-chart svg, #perf-latency-chart svg')
      .evaluateAll((plots) => plots.map((plot) => plot.getAttribute('aria-label')));
    console.log(`\n${charts.join('\n')}`);

    if (args.screenshot) {
      // No hover styling on the last button clicked.
      await page.mouse.move(0, 0);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: args.screenshot, fullPage: true });
      console.log(`\nwrote ${args.screenshot}`);
    }
    if (refused.length) throw new Error(`refused requests: ${refused.join(', ')}`);
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(`dashboard-perf-run: ${error.message}`);
  process.exit(1);
});
