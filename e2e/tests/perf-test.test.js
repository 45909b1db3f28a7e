// The Perf Test pane: the load into perf_test, the search benchmark, the summary and Cleanup. The
// cases script every reply they depend on and stop the page's clock, so each call takes exactly
// the time a case gives it; one run at the end goes to the development indexer itself.
import {
  test, expect, dashboard, dbGroupActions, issuedCalls, rpcError,
} from '../support/fixtures.js';

// The page's own globals that a test reads or calls in the page (page.evaluate).
/* global perfResults, TITLES, WORDS */

test.use({ locale: 'en-US' });

const POLLS = ['server.ping', 'server.stats'];

const TITLE_STEMS = [
  'Getting Started', 'Advanced Usage', 'Performance Tuning', 'Architecture Overview', 'API Reference',
  'Configuration Guide', 'Troubleshooting', 'Best Practices', 'Migration Guide', 'Security Hardening',
  'Deployment Strategy', 'Monitoring Setup', 'Data Modeling', 'Query Optimization', 'Index Management',
  'Schema Design', 'Batch Processing', 'Real-time Search', 'Cluster Setup', 'Backup Recovery',
];

const TEST_SCHEMA = {
  fields: [
    { name: 'id', type: 'str', stored: true, indexed: true },
    { name: 'title', type: 'text', stored: true, indexed: true },
    { name: 'body', type: 'text', stored: true, indexed: true },
  ],
};

// A gate a scripted reply can wait on.
function gate() {
  let open;
  const opened = new Promise((resolve) => { open = resolve; });
  return { opened, open: () => open() };
}

// Scripts every method the pane uses. `took` gives the page-clock milliseconds a call takes: a
// number, or a list used one element per call; `waitFor` holds a call until a gate opens.
// The replies keep which database is selected and what each one holds.
function scriptIndexer(indexer, page, { databases = [], took = {}, hits = 42, replies = {}, waitFor = {} } = {}) {
  const state = { selected: null, docs: new Map(databases.map((name) => [name, []])), landed: [] };
  const counts = {};
  const takeTime = async (method) => {
    const n = counts[method] = (counts[method] || 0) + 1;
    const duration = took[method];
    const ms = Array.isArray(duration) ? duration[n - 1] : duration;
    if (waitFor[method] && waitFor[method][n]) await waitFor[method][n].opened;
    if (ms) await page.clock.fastForward(ms);
    const reply = replies[method] && replies[method][n];
    return reply ? reply() : undefined;
  };
  const script = (method, answer) => indexer.on(method, async (params) => (await takeTime(method)) ?? answer(params || {}));
  const missing = (name) => rpcError(`Database '${name}' not found`);

  script('server.ping', () => ({ status: 'ok', version: '0.9.0' }));
  script('server.stats', () => ({ uptime_secs: 10, databases: state.docs.size, total_docs: 0 }));
  script('db.list', () => ({
    databases: [...state.docs].map(([name, docs]) => ({ name, doc_count: docs.length, size_bytes: 0 })),
  }));
  script('db.delete', ({ name }) => (state.docs.delete(name) ? { success: true } : missing(name)));
  script('db.create', ({ name }) => {
    if (state.docs.has(name)) return rpcError(`Database '${name}' already exists`);
    state.docs.set(name, []);
    return { success: true, name };
  });
  script('db.select', ({ name }) => {
    if (!state.docs.has(name)) return missing(name);
    state.selected = name;
    return { success: true, name };
  });
  script('db.info', () => ({ name: state.selected, doc_count: state.docs.get(state.selected).length, pending_docs: 0, size_bytes: 0 }));
  script('schema.get', () => ({ fields: [] }));
  script('doc.add_batch', ({ documents }) => {
    state.docs.get(state.selected).push(...documents);
    state.landed.push({ db: state.selected, ids: documents.map((d) => d.id) });
    return { success: true, count: documents.length };
  });
  script('index.commit', () => ({ success: true }));
  script('index.reload', () => ({ success: true }));
  script('search.query', ({ query }) => ({
    total_hits: typeof hits === 'function' ? hits(query) : hits,
    took_ms: 1,
    hits: [],
  }));
  return state;
}

// The values the progress line showed, in order, read from every change of its three elements.
async function recordProgress(page) {
  await page.addInitScript(() => {
    window.progressShown = { 'perf-load-pct': [], 'perf-load-status': [], 'perf-load-detail': [] };
    document.addEventListener('DOMContentLoaded', () => {
      const observer = new MutationObserver((records) => {
        for (const r of records) {
          window.progressShown[r.target.id].push(r.addedNodes.length ? r.addedNodes[0].textContent : '');
        }
      });
      for (const id of Object.keys(window.progressShown)) {
        observer.observe(document.getElementById(id), { childList: true });
      }
    });
  });
  return () => page.evaluate(() => window.progressShown);
}

const T0 = new Date('2026-01-05T08:00:00Z').getTime();

// Opens the pane, by default with the page's clock stopped: time then moves only when a scripted
// reply says so, and no poll runs.
async function openPerfPane(page, dashboardUrl, { stopClock = true } = {}) {
  if (stopClock) {
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(T0 + 1000);
  }
  await page.goto(dashboardUrl);
  const d = dashboard(page);
  if (stopClock) {
    await d.tab('Perf Test').click();
    // The pane fades in on a timer.
    await page.clock.runFor(500);
  }
  await d.openTab('Perf Test');
  return perfPane(page);
}

function perfPane(page) {
  const $ = (id) => page.locator(`#${id}`);
  return {
    docCount: $('perf-doc-count'),
    batchSize: $('perf-batch-size'),
    startButton: $('perf-start-btn'),
    cleanupButton: $('perf-cleanup-btn'),
    progress: $('perf-load-progress'),
    loadResults: $('perf-load-results'),
    term: $('perf-search-term'),
    iterations: $('perf-search-iters'),
    searchButton: $('perf-search-btn'),
    searchResults: $('perf-search-results'),
    summary: $('perf-summary'),
    summaryContent: $('perf-summary-content'),
    async load(docs, batch) {
      await this.docCount.fill(String(docs));
      await this.batchSize.fill(String(batch));
      await this.startButton.click();
    },
    async loaded() {
      await expect(this.loadResults.locator('.alert-success')).toBeVisible();
      await expect(this.startButton).toBeEnabled();
    },
    async benchmark(term, iterations) {
      await this.term.fill(term);
      await this.iterations.fill(String(iterations));
      await this.searchButton.click();
    },
    async benchmarked({ timeout } = {}) {
      await expect(this.searchResults.locator('.alert-success')).toBeVisible({ timeout });
      await expect(this.searchButton).toBeEnabled();
    },
    // Each row of a result box as the text of its columns.
    boxRows: (box) => box.locator('.row').evaluateAll((rows) => rows.map((r) => [...r.children].map((c) => c.textContent))),
    boldValues: (box) => box.locator('.row strong').allTextContents(),
    summaryRows: () => page.locator('#perf-summary-content table.table.table-sm.small.mb-0 tr')
      .evaluateAll((rows) => rows.map((r) => [...r.children].map((c) => c.textContent))),
  };
}

// The calls of the pane's own runs, in id order, without the polls and the sidebar's reloads.
async function runCalls(page, indexer) {
  return (await issuedCalls(page, indexer)).filter((c) => !POLLS.includes(c.method) && c.method !== 'db.list');
}

test.describe('load', () => {
  test('2,500 documents in batches of 1,000, then commit, reload and the count in perf_test', async ({ page, dashboardUrl, indexer }) => {
    const state = scriptIndexer(indexer, page, { took: { 'doc.add_batch': 100, 'index.commit': 50 } });
    const progressShown = await recordProgress(page);
    const p = await openPerfPane(page, dashboardUrl);
    await expect(p.searchButton).toBeDisabled();
    const before = (await issuedCalls(page, indexer)).length;

    await p.load(2500, 1000);
    await p.loaded();
    await expect(p.progress).toBeHidden();

    const calls = (await issuedCalls(page, indexer)).slice(before).filter((c) => !POLLS.includes(c.method));
    expect(calls.map((c) => c.method)).toEqual([
      'db.list', 'db.delete', 'db.create',
      'db.select', 'doc.add_batch', 'db.select', 'doc.add_batch', 'db.select', 'doc.add_batch',
      'index.commit', 'index.reload', 'db.list', 'db.list',
    ]);
    const [listedBefore, deleted, created] = calls;
    // The counts before the load, to compare with those after it.
    expect(listedBefore.reply.databases).toEqual([]);
    // perf_test did not exist: the failed db.delete was passed over.
    expect(deleted.reply.error.message).toBe("Database 'perf_test' not found");
    expect(deleted.params).toEqual({ name: 'perf_test' });
    expect(JSON.parse(created.body).params).toEqual({ name: 'perf_test', schema: TEST_SCHEMA });
    expect(created.body).toContain(JSON.stringify({ schema: TEST_SCHEMA }).slice(1, -1));
    // Each batch selects perf_test first.
    expect(calls.filter((c) => c.method === 'db.select').map((c) => c.params)).toEqual(Array(3).fill({ name: 'perf_test' }));
    expect(calls.slice(9).map((c) => c.params)).toEqual([{}, {}, {}, {}]);
    // The first list after the commit is the load's own count of perf_test, the second the sidebar's reload.
    expect(calls[11].reply.databases).toEqual([{ name: 'perf_test', doc_count: 2500, size_bytes: 0 }]);

    const batches = calls.filter((c) => c.method === 'doc.add_batch').map((c) => c.params.documents);
    expect(batches.map((b) => b.length)).toEqual([1000, 1000, 500]);
    const docs = batches.flat();
    expect(docs.map((doc) => doc.id)).toEqual(Array.from({ length: 2500 }, (_, i) => String(i)));
    expect(state.landed.map((l) => l.db)).toEqual(['perf_test', 'perf_test', 'perf_test']);

    // Each document: a title stem and two to four words, a body of 20 to 79 words, all from the pool.
    const words = new Set(await page.evaluate(() => WORDS));
    const misshapen = docs.filter((doc) => {
      const stem = TITLE_STEMS.find((s) => doc.title.startsWith(`${s} `));
      if (!stem || Object.keys(doc).join() !== 'id,title,body') return true;
      const titleWords = doc.title.slice(stem.length + 1).split(' ');
      const bodyWords = doc.body.split(' ');
      return titleWords.length < 2 || titleWords.length > 4 || bodyWords.length < 20 || bodyWords.length > 79
        || ![...titleWords, ...bodyWords].every((w) => words.has(w));
    });
    expect(misshapen).toEqual([]);

    // 100 ms a batch on the page's clock, creation taking none: the rate counts from the start.
    expect(await progressShown()).toEqual({
      'perf-load-pct': ['0%', '40%', '80%', '100%', '100%'],
      'perf-load-status': [
        'Creating database...', 'Loading: 1,000 / 2,500 docs', 'Loading: 2,000 / 2,500 docs',
        'Loading: 2,500 / 2,500 docs', 'Committing index...',
      ],
      // The detail starts empty, so emptying it first changes nothing.
      'perf-load-detail': [
        'Batch 1/3 (100ms) | 10,000 docs/sec', 'Batch 2/3 (100ms) | 10,000 docs/sec',
        'Batch 3/3 (100ms) | 8,333 docs/sec', '',
      ],
    });
    await expect(page.locator('#perf-load-bar')).toHaveAttribute('style', /width: 100%/);

    const box = p.loadResults.locator('.alert.alert-success.small.mb-0');
    await expect(box.locator(':scope > strong')).toHaveText('Load Complete');
    expect(await p.boxRows(box)).toEqual([
      ['2,500 documents loaded', '0.35s total time', '7,143 docs/sec'],
      ['Batch size: 1,000', 'Avg batch: 100.0ms', 'Commit: 50ms'],
    ]);
    expect(await p.boldValues(box)).toEqual(['2,500', '0.35s', '7,143', '1,000', '100.0ms', '50ms']);
    await expect(box.locator('.row.mt-2 > .col-sm-4, .row.mt-1 > .col-sm-4')).toHaveCount(6);
    await expect(p.searchButton).toBeEnabled();
    await expect(p.summary).toBeHidden();
  });

  test('the start button is disabled only while a load runs', async ({ page, dashboardUrl, indexer }) => {
    const commit = gate();
    scriptIndexer(indexer, page, { databases: ['perf_test'], took: { 'doc.add_batch': [200, 300] }, waitFor: { 'index.commit': { 1: commit } } });
    const progressShown = await recordProgress(page);
    const p = await openPerfPane(page, dashboardUrl);
    await expect(p.startButton).toBeEnabled();
    await p.load(1500, 1000);
    await indexer.waitForCall((c) => c.method === 'index.commit');
    await expect(p.startButton).toBeDisabled();
    await expect(p.cleanupButton).toBeEnabled();
    await expect(p.progress).toBeVisible();
    commit.open();
    await p.loaded();
    // An existing perf_test was deleted first.
    expect(indexer.callsOf('db.delete')[0].reply).toEqual({ success: true });
    expect((await progressShown())['perf-load-detail'].slice(0, 2))
      .toEqual(['Batch 1/2 (200ms) | 5,000 docs/sec', 'Batch 2/2 (300ms) | 3,000 docs/sec']);
    expect(await p.boxRows(p.loadResults)).toEqual([
      ['1,500 documents loaded', '0.50s total time', '3,000 docs/sec'],
      ['Batch size: 1,000', 'Avg batch: 250.0ms', 'Commit: 0ms'],
    ]);
  });

  const failures = [
    { failing: 'db.create', reply: () => rpcError('no space left'), shown: 'Error: no space left', lastCall: 'db.create' },
    { failing: 'db.select', reply: () => rpcError('locked'), shown: 'Error: locked', lastCall: 'db.select' },
    {
      failing: 'doc.add_batch', call: 2, reply: () => rpcError('<b>disk</b> full'),
      shown: 'Error: <b>disk</b> full', lastCall: 'doc.add_batch', batches: 2,
    },
    {
      failing: 'doc.add_batch', call: 1, took: 60000, name: 'a batch that takes longer than 60000 ms',
      shown: 'Error: Request timeout after 60000ms', lastCall: 'doc.add_batch', batches: 1,
    },
    { failing: 'index.commit', reply: () => rpcError('commit failed'), shown: 'Error: commit failed', lastCall: 'index.commit', batches: 3 },
    { failing: 'index.reload', reply: () => rpcError('reader busy'), shown: 'Error: reader busy', lastCall: 'index.reload', batches: 3 },
  ];
  for (const { failing, call = 1, reply, took, name, shown, lastCall, batches = 0 } of failures) {
    test(name || `a failing ${failing}${call > 1 ? ` (call ${call})` : ''} stops the load`, async ({ page, dashboardUrl, indexer }) => {
      scriptIndexer(indexer, page, {
        took: took ? { [failing]: Array.from({ length: call }, (_, i) => (i + 1 === call ? took : 0)) } : {},
        replies: reply ? { [failing]: { [call]: reply } } : {},
      });
      const p = await openPerfPane(page, dashboardUrl);
      await p.load(2500, 1000);
      const box = p.loadResults.locator('.alert.alert-danger.small.mb-0');
      await expect(box).toHaveText(shown);
      await expect(box.locator('b')).toHaveCount(0);
      await expect(p.progress).toBeHidden();
      await expect(p.startButton).toBeEnabled();
      await expect(p.searchButton).toBeDisabled();
      const methods = (await runCalls(page, indexer)).map((c) => c.method);
      expect(methods.at(-1)).toBe(lastCall);
      expect(methods.filter((m) => m === 'doc.add_batch')).toHaveLength(batches);
      expect(await page.evaluate(() => perfResults.load)).toBeUndefined();
    });
  }
});

test.describe('inputs that start no run', () => {
  const cases = [
    { field: 'docCount', value: '', shown: 'Document Count must be a whole number of at least 1' },
    { field: 'docCount', value: '2.5', shown: 'Document Count must be a whole number of at least 1' },
    { field: 'docCount', value: '0', shown: 'Document Count must be a whole number of at least 1' },
    { field: 'batchSize', value: '-100', shown: 'Batch Size must be a whole number of at least 1' },
    { field: 'batchSize', value: '', shown: 'Batch Size must be a whole number of at least 1' },
    { field: 'iterations', value: '0', shown: 'Iterations must be a whole number of at least 1' },
    { field: 'iterations', value: '1.5', shown: 'Iterations must be a whole number of at least 1' },
    { field: 'iterations', value: '', shown: 'Iterations must be a whole number of at least 1' },
  ];
  for (const { field, value, shown } of cases) {
    test(`${field} "${value}"`, async ({ page, dashboardUrl, indexer }) => {
      scriptIndexer(indexer, page);
      const p = await openPerfPane(page, dashboardUrl);
      const isSearch = field === 'iterations';
      if (isSearch) {
        await p.load(1, 1);
        await p.loaded();
      }
      const before = (await runCalls(page, indexer)).length;
      await p[field].fill(value);
      await (isSearch ? p.searchButton : p.startButton).click();
      const box = (isSearch ? p.searchResults : p.loadResults).locator('.alert.alert-danger.small.mb-0');
      await expect(box).toHaveText(shown);
      await expect(p.startButton).toBeEnabled();
      await expect(p.searchButton).toBeEnabled({ enabled: isSearch });
      await expect(p.progress).toBeHidden();
      expect((await runCalls(page, indexer)).slice(before)).toEqual([]);
    });
  }
});

test.describe('search benchmark', () => {
  const WARM_UP = [700, 700, 700, 700, 700];
  const timings = [
    {
      name: '10 iterations: p50 is the 6th smallest, p95 and p99 the largest',
      iterations: 10,
      took: [13, 3, 41, 8, 2, 22, 9, 15, 5, 30],
      rows: [
        ['68 queries/sec', 'Avg: 14.80ms', 'Min: 2.00ms', 'Max: 41.00ms'],
        ['p50: 13.00ms', 'p95: 41.00ms', 'p99: 41.00ms', '10 iterations'],
      ],
    },
    {
      name: '1 iteration: one time everywhere',
      iterations: 1,
      took: [7],
      rows: [
        ['143 queries/sec', 'Avg: 7.00ms', 'Min: 7.00ms', 'Max: 7.00ms'],
        ['p50: 7.00ms', 'p95: 7.00ms', 'p99: 7.00ms', '1 iterations'],
      ],
    },
    {
      name: '1000 iterations: the rate is grouped, the iteration count is not',
      iterations: 1000,
      took: Array.from({ length: 1000 }, (_, i) => (i < 900 ? 0 : 2)),
      rows: [
        ['5,000 queries/sec', 'Avg: 0.20ms', 'Min: 0.00ms', 'Max: 2.00ms'],
        ['p50: 0.00ms', 'p95: 2.00ms', 'p99: 2.00ms', '1000 iterations'],
      ],
    },
    {
      name: '20 iterations: p95 is the largest, p50 the 11th smallest',
      iterations: 20,
      took: Array.from({ length: 20 }, (_, i) => 20 - i),
      rows: [
        ['95 queries/sec', 'Avg: 10.50ms', 'Min: 1.00ms', 'Max: 20.00ms'],
        ['p50: 11.00ms', 'p95: 20.00ms', 'p99: 20.00ms', '20 iterations'],
      ],
    },
  ];
  for (const { name, iterations, took, rows } of timings) {
    test(name, async ({ page, dashboardUrl, indexer }) => {
      test.slow(iterations > 100);
      scriptIndexer(indexer, page, { took: { 'search.query': [...WARM_UP, ...took] }, hits: 31337 });
      const p = await openPerfPane(page, dashboardUrl);
      await p.load(1, 1);
      await p.loaded();
      const before = (await runCalls(page, indexer)).length;
      await p.benchmark('performance', iterations);
      await p.benchmarked({ timeout: iterations > 100 ? 60000 : undefined });

      const calls = (await runCalls(page, indexer)).slice(before);
      expect(calls.map((c) => [c.method, c.params])).toEqual([
        ['db.select', { name: 'perf_test' }],
        ...Array(5 + iterations).fill(['search.query', { query: { type: 'match', field: 'body', value: 'performance' }, limit: 10 }]),
      ]);
      const box = p.searchResults.locator('.alert.alert-success.small.mb-0');
      // The warm-up's 700 ms queries count nowhere.
      expect(await p.boxRows(box)).toEqual(rows);
      // Every figure is bold but the iteration count.
      await expect(box.locator('.row strong')).toHaveCount(7);
      await expect(box.locator('.row.mt-1 > .col-sm-3').nth(3).locator('strong')).toHaveCount(0);
      expect(await box.evaluate((el) => el.innerText.split('\n')[0]))
        .toBe('Search Benchmark Complete - "performance" matched 31,337 docs');
      await expect(box.locator(':scope > strong')).toHaveText(['Search Benchmark Complete', '31,337']);
    });
  }

  const terms = [
    { typed: '  zzzz  ', sent: 'zzzz', hits: 0, heading: 'Search Benchmark Complete - "zzzz" matched 0 docs' },
    { typed: '<b>bold</b>', sent: '<b>bold</b>', hits: 1234567, heading: 'Search Benchmark Complete - "<b>bold</b>" matched 1,234,567 docs' },
  ];
  for (const { typed, sent, hits, heading } of terms) {
    test(`the term ${JSON.stringify(typed)} is searched as ${JSON.stringify(sent)}`, async ({ page, dashboardUrl, indexer }) => {
      scriptIndexer(indexer, page, { hits: (query) => (query.value === sent ? hits : 5), took: { 'search.query': 1 } });
      const p = await openPerfPane(page, dashboardUrl);
      await p.load(1, 1);
      await p.loaded();
      await p.benchmark(typed, 3);
      await p.benchmarked();
      const box = p.searchResults.locator('.alert.alert-success.small.mb-0');
      expect(await box.evaluate((el) => el.innerText.split('\n')[0])).toBe(heading);
      await expect(box.locator('b')).toHaveCount(0);
      expect(indexer.callsOf('search.query').map((c) => c.params.query.value)).toEqual(Array(8).fill(sent));
    });
  }

  test('an empty term alerts and sends nothing', async ({ page, dashboardUrl, indexer, dialogs }) => {
    scriptIndexer(indexer, page);
    const p = await openPerfPane(page, dashboardUrl);
    await p.load(1, 1);
    await p.loaded();
    await p.benchmark('   ', 10);
    await expect.poll(() => dialogs).toEqual([{ type: 'alert', message: 'Enter a search term' }]);
    expect(indexer.callsOf('search.query')).toEqual([]);
    await expect(p.searchButton).toBeEnabled();
    await expect(p.searchResults).toBeHidden();
  });

  test('a failing query stops the benchmark and shows no summary', async ({ page, dashboardUrl, indexer }) => {
    scriptIndexer(indexer, page, { replies: { 'search.query': { 7: () => rpcError('shard <i>unavailable</i>') } } });
    const p = await openPerfPane(page, dashboardUrl);
    await p.load(1, 1);
    await p.loaded();
    await p.benchmark('performance', 10);
    await expect(p.searchResults.locator('.alert.alert-danger.small.mb-0')).toHaveText('Error: shard <i>unavailable</i>');
    await expect(p.searchButton).toBeEnabled();
    expect(indexer.callsOf('search.query')).toHaveLength(7);
    await expect(p.summary).toBeHidden();
  });

  test('the search button is disabled while a benchmark runs', async ({ page, dashboardUrl, indexer }) => {
    const query = gate();
    scriptIndexer(indexer, page, { waitFor: { 'search.query': { 3: query } } });
    const p = await openPerfPane(page, dashboardUrl);
    await p.load(1, 1);
    await p.loaded();
    await p.benchmark('performance', 2);
    await indexer.waitForCall((c) => c.method === 'search.query' && indexer.callsOf('search.query').length === 3);
    await expect(p.searchButton).toBeDisabled();
    await expect(p.searchResults.locator('p.text-muted.small.mb-0')).toHaveText('Running search benchmark...');
    await expect(p.startButton).toBeEnabled();
    query.open();
    await p.benchmarked();
  });
});

test.describe('summary', () => {
  test('shown after a load and a benchmark; a second load leaves it until the next benchmark', async ({ page, dashboardUrl, indexer }) => {
    scriptIndexer(indexer, page, {
      took: { 'doc.add_batch': [100, 100, 400], 'index.commit': 0, 'search.query': [...Array(5).fill(0), 2, 4, ...Array(5).fill(0), 10] },
    });
    const p = await openPerfPane(page, dashboardUrl);
    await p.load(2000, 1000);
    await p.loaded();
    await expect(p.summary).toBeHidden();

    await p.benchmark('performance', 2);
    await p.benchmarked();
    await expect(p.summary).toBeVisible();
    const first = [
      ['Documents', '2,000'],
      ['Load Speed', '10,000 docs/sec'],
      ['Load Time', '0.20s'],
      ['Search QPS', '333 queries/sec'],
      ['Search Latency (avg)', '3.00ms'],
      ['Search Latency (p95)', '4.00ms'],
      ['Search Latency (p99)', '4.00ms'],
    ];
    expect(await p.summaryRows()).toEqual(first);
    await expect(p.summaryContent.locator('td:nth-child(2) > strong')).toHaveCount(7);

    await p.load(1000, 1000);
    await p.loaded();
    expect(await p.boxRows(p.loadResults)).toEqual([
      ['1,000 documents loaded', '0.40s total time', '2,500 docs/sec'],
      ['Batch size: 1,000', 'Avg batch: 400.0ms', 'Commit: 0ms'],
    ]);
    expect(await p.summaryRows()).toEqual(first);

    await p.benchmark('performance', 1);
    await p.benchmarked();
    expect(await p.summaryRows()).toEqual([
      ['Documents', '1,000'],
      ['Load Speed', '2,500 docs/sec'],
      ['Load Time', '0.40s'],
      ['Search QPS', '100 queries/sec'],
      ['Search Latency (avg)', '10.00ms'],
      ['Search Latency (p95)', '10.00ms'],
      ['Search Latency (p99)', '10.00ms'],
    ]);
  });

  test('a failed load keeps the earlier figures', async ({ page, dashboardUrl, indexer }) => {
    scriptIndexer(indexer, page, {
      took: { 'doc.add_batch': 100 },
      replies: { 'index.reload': { 2: () => rpcError('busy') } },
    });
    const p = await openPerfPane(page, dashboardUrl);
    await p.load(1000, 1000);
    await p.loaded();
    await p.load(5000, 1000);
    await expect(p.loadResults.locator('.alert-danger')).toHaveText('Error: busy');
    await expect(p.searchButton).toBeEnabled();
    await p.benchmark('performance', 1);
    await p.benchmarked();
    expect((await p.summaryRows()).slice(0, 3)).toEqual([
      ['Documents', '1,000'], ['Load Speed', '10,000 docs/sec'], ['Load Time', '0.10s'],
    ]);
  });
});

test.describe('cleanup', () => {
  test('asks, deletes perf_test, hides the results and disables the benchmark', async ({ page, dashboardUrl, indexer, dialogs }) => {
    const state = scriptIndexer(indexer, page);
    const p = await openPerfPane(page, dashboardUrl);
    await p.load(1, 1);
    await p.loaded();
    await p.benchmark('performance', 1);
    await p.benchmarked();
    await expect(p.summary).toBeVisible();

    dialogs.confirmAnswers.push(false);
    await p.cleanupButton.click();
    await expect.poll(() => dialogs.length).toBe(1);
    expect(indexer.callsOf('db.delete')).toHaveLength(1);
    await expect(p.summary).toBeVisible();

    const before = (await issuedCalls(page, indexer)).length;
    await p.cleanupButton.click();
    await expect(p.searchButton).toBeDisabled();
    expect(dialogs).toEqual([
      { type: 'confirm', message: 'Delete the perf_test database?' },
      { type: 'confirm', message: 'Delete the perf_test database?' },
    ]);
    for (const block of [p.loadResults, p.progress, p.searchResults, p.summary]) await expect(block).toBeHidden();
    expect(state.docs.has('perf_test')).toBe(false);
    const after = (await issuedCalls(page, indexer)).slice(before).map((c) => c.method).filter((m) => m !== 'server.ping');
    expect(after.sort()).toEqual(['db.delete', 'db.list', 'server.stats']);
    expect(await page.evaluate(() => perfResults)).toEqual({});
    await expect(p.startButton).toBeEnabled();
  });

  test('a refusal is alerted and changes nothing', async ({ page, dashboardUrl, indexer, dialogs }) => {
    scriptIndexer(indexer, page, { replies: { 'db.delete': { 2: () => rpcError('in use') } } });
    const p = await openPerfPane(page, dashboardUrl);
    await p.load(1, 1);
    await p.loaded();
    await p.cleanupButton.click();
    await expect.poll(() => dialogs.map((d) => d.message)).toEqual(['Delete the perf_test database?', 'Error: in use']);
    await expect(p.loadResults).toBeVisible();
    await expect(p.searchButton).toBeEnabled();
  });
});

test.describe('runs keep their database', () => {
  test('what the user does elsewhere during a load waits for it, and gets none of its documents', async ({ page, dashboardUrl, indexer }) => {
    const second = gate();
    const state = scriptIndexer(indexer, page, { databases: ['alpha'], waitFor: { 'doc.add_batch': { 2: second } } });
    const p = await openPerfPane(page, dashboardUrl, { stopClock: false });
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: alpha');
    await p.load(3000, 1000);
    await indexer.waitForCall((c) => c.method === 'doc.add_batch' && c.params.documents[0].id === '1000');

    await d.selector.selectOption('');
    await d.selector.selectOption('alpha');
    await d.runQuery();
    await d.addDocuments('[{"id": "mine"}]');
    await d.openTab('Perf Test');
    second.open();
    await p.loaded();
    await expect(d.docsResults).toHaveText('Successfully added 1 document(s)');

    expect(state.landed).toEqual([
      { db: 'perf_test', ids: Array.from({ length: 1000 }, (_, i) => String(i)) },
      { db: 'perf_test', ids: Array.from({ length: 1000 }, (_, i) => String(1000 + i)) },
      { db: 'perf_test', ids: Array.from({ length: 1000 }, (_, i) => String(2000 + i)) },
      { db: 'alpha', ids: ['mine'] },
    ]);
    const methods = (await runCalls(page, indexer)).map((c) => (c.method === 'db.select' ? `db.select ${c.params.name}` : c.method));
    expect(methods).toEqual([
      'db.select alpha', 'db.info', 'schema.get',
      'db.delete', 'db.create', ...Array(3).fill(['db.select perf_test', 'doc.add_batch']).flat(), 'index.commit', 'index.reload',
      'db.select alpha', 'db.info', 'schema.get',
      'db.select alpha', 'search.query',
      'db.select alpha', 'doc.add_batch', 'index.commit', 'index.reload',
    ]);
  });

  test('a benchmark started during a load waits for it', async ({ page, dashboardUrl, indexer }) => {
    const commit = gate();
    scriptIndexer(indexer, page, { waitFor: { 'index.commit': { 2: commit } } });
    const p = await openPerfPane(page, dashboardUrl);
    await p.load(1, 1);
    await p.loaded();
    await p.load(1, 1);
    await expect.poll(() => indexer.callsOf('index.commit').length).toBe(2);
    await p.benchmark('performance', 1);
    await expect(p.searchResults.getByRole('status')).toHaveText('Waiting for the running performance test to finish...');
    expect(indexer.callsOf('search.query')).toEqual([]);
    commit.open();
    await p.benchmarked();
    const methods = (await runCalls(page, indexer)).map((c) => c.method);
    expect(methods.slice(methods.lastIndexOf('index.commit'))).toEqual([
      'index.commit', 'index.reload', 'db.select', ...Array(6).fill('search.query'),
    ]);
  });
});

test('against the development indexer: load, benchmark and cleanup', async ({ page, dashboardUrl, indexer, dialogs }) => {
  await page.goto(dashboardUrl);
  await dashboard(page).openTab('Perf Test');
  const p = perfPane(page);
  await p.load(3000, 1000);
  await expect(p.loadResults.locator('.alert.alert-success')).toContainText('3,000 documents loaded', { timeout: 30000 });
  const listed = await indexer.rpc('db.list');
  expect(listed.databases.find((db) => db.name === 'perf_test').doc_count).toBe(3000);

  await p.benchmark('performance', 5);
  await p.benchmarked();
  await indexer.rpc('db.select', { name: 'perf_test' });
  const { total_hits: hits } = await indexer.rpc('search.query', { query: { type: 'match', field: 'body', value: 'performance' }, limit: 10 });
  expect(hits).toBeGreaterThan(0);
  await expect(p.searchResults).toContainText(`"performance" matched ${hits.toLocaleString('en-US')} docs`);
  await expect(p.summary).toBeVisible();

  await p.cleanupButton.click();
  await expect(p.searchButton).toBeDisabled();
  expect(await indexer.databaseNames()).not.toContain('perf_test');
  expect(dialogs.map((d) => d.message)).toEqual(['Delete the perf_test database?']);
});

// Another client of the indexer, outside this browser, changes its selection during a run.
test.describe('runs notice another client', () => {
  test('a load whose batch went elsewhere shows an error naming the counts that changed, not its figures', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await indexer.createDatabase('beta', { docs: [{ id: 'b' }] });
    const p = await openPerfPane(page, dashboardUrl, { stopClock: false });
    await p.load(1000, 1000);
    await p.loaded();
    await p.benchmark('performance', 1);
    await p.benchmarked();
    const summary = await p.summaryRows();
    const earlierLoad = await page.evaluate(() => perfResults.load);

    // The other client selects alpha between the first batch's db.select and the batch, and
    // commits alpha before the load selects perf_test again for its next batch.
    const batch = indexer.hold('doc.add_batch');
    await p.load(3000, 1000);
    await batch.arrived;
    await indexer.rpc('db.select', { name: 'alpha' });
    const nextSelect = indexer.hold('db.select');
    batch.release();
    await nextSelect.arrived;
    await indexer.rpc('index.commit');
    nextSelect.release();
    await expect(p.loadResults.locator('.alert.alert-danger.small.mb-0')).toHaveText(
      "Error: Another client changed the indexer's selected database during the load: 2,000 of 3,000 documents reached perf_test; "
      + 'db.list shows these counts changed meanwhile: alpha 0 → 1,000',
    );
    await expect(p.loadResults.locator('.alert-success')).toHaveCount(0);
    await expect(p.progress).toBeHidden();
    await expect(p.startButton).toBeEnabled();
    const counts = Object.fromEntries((await indexer.rpc('db.list')).databases.map((db) => [db.name, db.doc_count]));
    expect(counts).toEqual({ alpha: 1000, beta: 1, perf_test: 2000 });
    expect(await page.evaluate(() => perfResults.load)).toEqual(earlierLoad);
    expect(await p.summaryRows()).toEqual(summary);
    // The sidebar shows the counts as they are now.
    await expect(dashboard(page).selector.locator('option')).toHaveText([
      '-- Select Database --', 'alpha (1000 docs)', 'beta (1 docs)', 'perf_test (2000 docs)',
    ]);
  });

  test('a benchmark whose matches change between iterations says so', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    const p = await openPerfPane(page, dashboardUrl, { stopClock: false });
    await p.load(1000, 1000);
    await p.loaded();
    // The other client selects alpha, where nothing matches, before the third timed query.
    let queries = 0;
    indexer.on('search.query', async (params, call) => {
      queries += 1;
      if (queries === 8) await indexer.rpc('db.select', { name: 'alpha' });
      return indexer.forward(call);
    });
    await p.benchmark('performance', 10);
    await p.benchmarked();
    const hits = indexer.callsOf('search.query').map((c) => c.reply.total_hits);
    expect(hits[0]).toBeGreaterThan(0);
    expect(hits.slice(7)).toEqual([0, 0, 0, 0, 0, 0, 0, 0]);
    await expect(p.searchResults.locator('.alert.alert-warning.small')).toHaveText(
      `The number of matches changed between iterations (0 to ${hits[0].toLocaleString('en-US')} docs): `
      + "another client changed the indexer's selected database or the documents of perf_test during the benchmark.",
    );
    await expect(p.searchResults.locator('.alert-success')).toContainText('"performance" matched 0 docs');
  });
});

// What the user starts while a load runs waits for it, and says so where its result will appear.
test.describe('waiting behind a load', () => {
  const label = (c) => (c.params?.name ? `${c.method} ${c.params.name}` : c.method);
  const actions = [
    ...dbGroupActions({ current: 'alpha', other: 'beta', found: 1 }),
    {
      name: 'a cleanup',
      act: (d, p) => p.cleanupButton.click(),
      waitingIn: (d, p) => p.loadResults,
      calls: ['db.delete perf_test'],
      settled: async (d, p, indexer) => {
        await expect.poll(() => indexer.databaseNames()).toEqual(['alpha', 'beta']);
        await expect(p.loadResults).toBeHidden();
      },
    },
  ];
  for (const { name, act, waitingIn, calls, settled } of actions) {
    test(name, async ({ page, dashboardUrl, indexer, dialogs }) => {
      await indexer.createDatabase('alpha', { docs: [{ id: 'a' }] });
      await indexer.createDatabase('beta', { docs: [{ id: 'b' }] });
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.overview).toContainText('Database: alpha');
      await d.openTab('Perf Test');
      const p = perfPane(page);
      const held = indexer.hold('doc.add_batch');
      await p.load(2000, 1000);
      await held.arrived;

      await act(d, p);
      await expect(waitingIn(d, p)).toBeVisible();
      await expect(waitingIn(d, p)).toHaveText('Waiting for the running performance test to finish...');
      held.release();
      await settled(d, p, indexer);

      const methods = (await runCalls(page, indexer)).map(label);
      expect(methods.slice(methods.indexOf('index.reload') + 1)).toEqual(calls);
      expect(dialogs.filter((x) => x.type === 'alert')).toEqual([]);
    });
  }
});

test.describe('in a German locale', () => {
  test.use({ locale: 'de-DE' });

  test('counts and rates are grouped the German way; times keep a point', async ({ page, dashboardUrl, indexer }) => {
    scriptIndexer(indexer, page, { took: { 'doc.add_batch': 100, 'index.commit': 50, 'search.query': 1 }, hits: 31337 });
    const progressShown = await recordProgress(page);
    const p = await openPerfPane(page, dashboardUrl);
    await p.load(2500, 1000);
    await p.loaded();
    expect((await progressShown())['perf-load-status'][1]).toBe('Loading: 1.000 / 2.500 docs');
    expect((await progressShown())['perf-load-detail'][0]).toBe('Batch 1/3 (100ms) | 10.000 docs/sec');
    expect(await p.boxRows(p.loadResults)).toEqual([
      ['2.500 documents loaded', '0.35s total time', '7.143 docs/sec'],
      ['Batch size: 1.000', 'Avg batch: 100.0ms', 'Commit: 50ms'],
    ]);
    await p.benchmark('performance', 10);
    await p.benchmarked();
    expect(await p.searchResults.locator('.alert').evaluate((el) => el.innerText.split('\n')[0]))
      .toBe('Search Benchmark Complete - "performance" matched 31.337 docs');
    expect(await p.boxRows(p.searchResults)).toEqual([
      ['1.000 queries/sec', 'Avg: 1.00ms', 'Min: 1.00ms', 'Max: 1.00ms'],
      ['p50: 1.00ms', 'p95: 1.00ms', 'p99: 1.00ms', '10 iterations'],
    ]);
    expect((await p.summaryRows()).map(([, value]) => value)).toEqual([
      '2.500', '7.143 docs/sec', '0.35s', '1.000 queries/sec', '1.00ms', '1.00ms', '1.00ms',
    ]);
  });
});

test('the word pool: 89 distinct lower-case words, performance first', async ({ page, dashboardUrl, indexer }) => {
  scriptIndexer(indexer, page);
  await page.goto(dashboardUrl);
  const words = await page.evaluate(() => WORDS);
  expect(words).toHaveLength(89);
  expect(new Set(words).size).toBe(89);
  for (const word of words) expect(word).toMatch(/^[a-z]+$/);
  expect(words.slice(0, 8)).toEqual(['performance', 'search', 'index', 'database', 'query', 'document', 'field', 'schema']);
  expect(words.slice(-2)).toEqual(['warning', 'critical']);
  expect(await page.evaluate(() => TITLES)).toEqual(TITLE_STEMS);
});
