#!/usr/bin/env node
// Measures the main-thread work of showing a query's hits in the dashboard, in each results view
// the page offers, with the browser's own performance timeline. Start the stack first (e2e/stack
// --bin-dir BUILD_DIR prints the dashboard's URL), then:
//
//   node bench/dashboard-table.js URL [--hits N] [--runs N]
//
// Defaults: 1000 hits, 7 runs per view. It fills the database bench_table with N documents (and
// leaves it there), selects it, and in each view runs a query of limit N from the Query pane:
//
// - "render": performance.measure around the page's own displayQueryResults for the reply, with
//   the style and layout it causes forced inside the span (script, style and layout);
// - "frame": the long animation frame that holds the reply's handling, as the page's
//   PerformanceObserver of "long-animation-frame" entries sees it (script, style, layout and
//   paint); none when it stayed under the 50 ms at which the browser reports one;
// - "span": performance.measure from the reply's arrival to the first task after the frame that
//   shows it, an upper bound that includes waiting for that frame.
//
// Needs the test packages of e2e/ ("npm ci" there).
'use strict';
const path = require('path');

const e2e = path.join(__dirname, '..', 'e2e');
const { chromium } = require(path.join(e2e, 'node_modules', '@playwright', 'test'));

const DB = 'bench_table';
const WORDS = ['performance', 'search', 'index', 'database', 'query', 'document', 'field', 'schema',
  'segment', 'commit', 'reader', 'writer', 'token', 'latency', 'throughput', 'batch', 'merge', 'offset'];

function parseArgs(argv) {
  const options = { hits: 1000, runs: 7 };
  const [url, ...rest] = argv;
  if (!url || url.startsWith('--')) return null;
  for (let i = 0; i < rest.length; i += 2) {
    const name = rest[i].replace(/^--/, '');
    const value = Number(rest[i + 1]);
    if (!(name in options) || !Number.isInteger(value) || value < 1) return null;
    options[name] = value;
  }
  return { url, ...options };
}

async function rpc(url, method, params = {}) {
  const response = await fetch(new URL('rpc', url), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }),
  });
  const reply = await response.json();
  if (reply.error) throw new Error(`${method}: ${reply.error.message}`);
  return reply.result;
}

// Documents like an operator's: a name, a title, a paragraph, a count and a tag.
async function fillDatabase(url, count) {
  await rpc(url, 'db.delete', { name: DB }).catch(() => {});
  await rpc(url, 'db.create', {
    name: DB,
    schema: {
      fields: [
        { name: 'id', type: 'str', stored: true, indexed: true },
        { name: 'title', type: 'text', stored: true, indexed: true },
        { name: 'body', type: 'text', stored: true, indexed: true },
        { name: 'views', type: 'u64', stored: true, indexed: true },
        { name: 'tag', type: 'str', stored: true, indexed: true },
      ],
    },
  });
  const word = (i) => WORDS[i % WORDS.length];
  const documents = Array.from({ length: count }, (_, i) => ({
    id: `doc-${i}`,
    title: `${word(i)} ${word(i * 7)} ${word(i * 3 + 1)}`,
    body: Array.from({ length: 40 }, (_, k) => word(i * 5 + k * 3)).join(' '),
    views: (i * 7919) % 10000,
    tag: word(i * 11),
  }));
  await rpc(url, 'db.select', { name: DB });
  await rpc(url, 'doc.add_batch', { documents });
  await rpc(url, 'index.commit');
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// Marks the reply's arrival (the page logs each call's end just before its caller resumes) and
// keeps every long animation frame.
function instrument() {
  window.benchFrames = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.benchFrames.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'long-animation-frame' });
  const log = console.log;
  console.log = (...args) => {
    if (String(args[0]).startsWith('[RPC] search.query completed')) {
      performance.mark('reply');
      // The first task after the frame that shows the results.
      requestAnimationFrame(() => setTimeout(() => {
        performance.measure('span', 'reply');
        window.benchShown = true;
      }, 0));
    }
    log.apply(console, args);
  };
}

async function runView(page, view, args) {
  await page.locator(`label[for="query-view-${view}"]`).click();
  const spans = [];
  const frames = [];
  for (let run = 0; run < args.runs; run++) {
    await page.evaluate(() => {
      performance.clearMarks();
      performance.clearMeasures();
      window.benchFrames = [];
      window.benchShown = false;
      document.getElementById('query-results').replaceChildren();
    });
    await page.getByRole('button', { name: 'Execute Query' }).click();
    await page.waitForFunction(() => window.benchShown);
    // Long animation frames are reported once they end.
    await page.waitForTimeout(200);
    const { span, frame } = await page.evaluate(() => {
      const reply = performance.getEntriesByName('reply')[0].startTime;
      const spanEntry = performance.getEntriesByName('span')[0];
      const held = window.benchFrames.filter((f) => f.start + f.duration >= reply && f.start <= spanEntry.startTime + spanEntry.duration);
      return { span: spanEntry.duration, frame: held.length ? Math.max(...held.map((f) => f.duration)) : 0 };
    });
    spans.push(span);
    frames.push(frame);
  }
  // The page's own rendering of the same reply, with its style and layout forced in the span.
  const renders = await page.evaluate(async ({ db, hits, runs }) => {
    /* global displayQueryResults, rpcCall */
    await rpcCall('db.select', { name: db });
    const result = await rpcCall('search.query', { query: { type: 'all' }, limit: hits });
    const times = [];
    for (let run = 0; run < runs; run++) {
      document.getElementById('query-results').replaceChildren();
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const start = performance.now();
      displayQueryResults(result);
      document.getElementById('query-results').getBoundingClientRect();
      times.push(performance.measure('render', { start }).duration);
    }
    return times;
  }, { db: DB, hits: args.hits, runs: args.runs });
  const nodes = await page.evaluate(() => document.getElementById('query-results').querySelectorAll('*').length);
  return { view, render: median(renders), frame: median(frames), span: median(spans), nodes };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (!args) {
    console.error('usage: node bench/dashboard-table.js URL [--hits N] [--runs N]');
    process.exit(2);
  }
  await fillDatabase(args.url, args.hits);
  const { guardNetwork } = await import(path.join(e2e, 'support', 'network.js'));
  const browser = await chromium.launch({ executablePath: process.env.KELO_CHROMIUM || '/usr/bin/chromium' });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1 });
    const refused = await guardNetwork(context);
    const page = await context.newPage();
    await page.addInitScript(instrument);
    await page.goto(args.url);
    await page.locator('#server-status', { hasText: 'Online' }).waitFor();
    await page.locator('#db-selector').selectOption(DB);
    await page.locator('#db-overview-content', { hasText: `Database: ${DB}` }).waitFor();
    await page.getByRole('tab', { name: 'Query' }).click();
    await page.locator('#tab-query.show').waitFor();
    await page.locator('#query-limit').fill(String(args.hits));
    const views = ['json'];
    if (await page.locator('#query-view-table').count()) views.push('table');
    console.log(`${args.hits} hits, median of ${args.runs} runs, in ms`);
    console.log('view   render  frame  span   nodes');
    for (const view of views) {
      const r = await runView(page, view, args);
      const cell = (n) => (n ? n.toFixed(0) : '< 50').padEnd(7);
      console.log(`${r.view.padEnd(7)}${r.render.toFixed(0).padEnd(8)}${cell(r.frame)}${r.span.toFixed(0).padEnd(7)}${r.nodes}`);
    }
    if (refused.length) throw new Error(`refused requests: ${refused.join(', ')}`);
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
