// The charts: each batch's documents per second during a load, the latency histogram of a benchmark
// with its percentile marks, and the sidebar's sparkline of the total documents. The development
// indexer answers every call; where a figure depends on time, the page's clock is stopped and each
// call takes the time the case gives it before the indexer's answer is passed on.
import { test, expect, dashboard } from '../support/fixtures.js';

// The page's own globals that a test reads or calls in the page (page.evaluate).
/* global refreshStats */

test.use({ locale: 'en-US' });

const T0 = new Date('2026-01-05T08:00:00Z').getTime();

// The Perf Test pane with the page's clock stopped: no poll runs, and time moves only when a call
// takes some.
async function openStopped(page, dashboardUrl) {
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 1000);
  await page.goto(dashboardUrl);
  await dashboard(page).tab('Perf Test').click();
  // The pane fades in on a timer.
  await page.clock.runFor(500);
  await expect(page.locator('#tab-perf')).toHaveCSS('opacity', '1');
}

// The n-th call of `method` (from 1) takes took(n) ms of the page's clock, then gets the indexer's
// answer; a call `held` names waits until its gate opens.
function takeTime(indexer, page, method, took, held = {}) {
  let n = 0;
  indexer.on(method, async (params, call) => {
    n += 1;
    const ms = took(n);
    if (held[n]) await held[n];
    if (ms) await page.clock.fastForward(ms);
    return indexer.forward(call);
  });
}

function gate() {
  let open;
  const opened = new Promise((resolve) => { open = resolve; });
  return { opened, open: () => open() };
}

async function load(page, docs, batch) {
  await page.locator('#perf-doc-count').fill(String(docs));
  await page.locator('#perf-batch-size').fill(String(batch));
  await page.locator('#perf-start-btn').click();
}

// A load of hundreds of batches, a round trip each, takes as long as the machine makes it: only the
// test's own time limit bounds it.
async function loaded(page) {
  await expect(page.locator('#perf-load-results .alert-success')).toBeVisible({ timeout: 0 });
}

async function benchmark(page, term, iterations) {
  await page.locator('#perf-search-term').fill(term);
  await page.locator('#perf-search-iters').fill(String(iterations));
  await page.locator('#perf-search-btn').click();
  await expect(page.locator('#perf-search-results .alert-success')).toBeVisible();
}

// A chart as a test sees it: its bars (x, width and height in data units, and tooltip), its scale,
// labels and text alternative.
const chartOf = (page, id) => page.locator(`#${id}`).evaluate((figure) => {
  const plot = figure.querySelector('.chart-plot svg');
  const texts = (selector) => [...figure.querySelectorAll(selector)].map((e) => e.textContent);
  const number = (e, name) => Number(e.getAttribute(name));
  return {
    bars: [...plot.querySelectorAll('rect')].map((r) => ({
      x: number(r, 'x'), width: number(r, 'width'), height: number(r, 'height'), tip: r.textContent,
    })),
    marks: [...plot.querySelectorAll('line')].map((l) => ({ mark: l.getAttribute('class'), x: number(l, 'x1') })),
    viewBox: plot.getAttribute('viewBox'),
    yLabels: texts('.chart-y span'),
    xLabels: texts('.chart-x span'),
    markLabels: texts('.chart-marks span'),
    caption: figure.querySelector('figcaption').textContent,
    role: plot.getAttribute('role'),
    label: plot.getAttribute('aria-label'),
  };
});

test.describe('the load chart', () => {
  test('draws each batch as it comes back, at its documents per second', async ({ page, dashboardUrl, indexer }) => {
    const second = gate();
    takeTime(indexer, page, 'doc.add_batch', (n) => [100, 250, 20][n - 1], { 2: second.opened });
    await openStopped(page, dashboardUrl);
    const chart = page.locator('#perf-load-chart');
    await expect(chart).toBeHidden();

    await load(page, 2500, 1000);
    await indexer.waitForCall((c) => c.method === 'doc.add_batch' && c.params.documents[0].id === '1000');
    await expect(chart).toBeVisible();
    await expect(page.getByRole('img', { name: 'Documents per second of each batch, 1 of 3 batches: '
      + 'lowest 10,000 docs/sec, highest 10,000 docs/sec, last 10,000 docs/sec' })).toBeVisible();
    expect(await chartOf(page, 'perf-load-chart')).toMatchObject({
      bars: [{ x: 0.1, width: 0.8, height: 10000, tip: 'Batch 1: 1,000 docs in 100ms, 10,000 docs/sec' }],
      viewBox: '0 -10000 3 10000',
      yLabels: ['10,000', '5,000', '0'],
      xLabels: ['batch 1', 'batch 3'],
    });

    second.open();
    await loaded(page);
    // The last batch's 500 documents in 20 ms raise the scale to the next round figure.
    expect(await chartOf(page, 'perf-load-chart')).toEqual({
      bars: [
        { x: 0.1, width: 0.8, height: 10000, tip: 'Batch 1: 1,000 docs in 100ms, 10,000 docs/sec' },
        { x: 1.1, width: 0.8, height: 4000, tip: 'Batch 2: 1,000 docs in 250ms, 4,000 docs/sec' },
        { x: 2.1, width: 0.8, height: 25000, tip: 'Batch 3: 500 docs in 20ms, 25,000 docs/sec' },
      ],
      marks: [],
      viewBox: '0 -25000 3 25000',
      yLabels: ['25,000', '12,500', '0'],
      xLabels: ['batch 1', 'batch 3'],
      markLabels: [],
      caption: 'Documents per second of each batch',
      role: 'img',
      label: 'Documents per second of each batch, 3 of 3 batches: '
        + 'lowest 4,000 docs/sec, highest 25,000 docs/sec, last 25,000 docs/sec',
    });
  });

  test('a load of more than 200 batches shares each bar; the next load starts afresh', async ({ page, dashboardUrl, indexer }) => {
    test.slow();
    // Odd batches take 1 ms, even ones 3 ms: 333 to 1,000 docs/sec, two batches 500 together.
    takeTime(indexer, page, 'doc.add_batch', (n) => (n % 2 ? 1 : 3));
    await openStopped(page, dashboardUrl);
    await load(page, 201, 1);
    await loaded(page);
    const long = await chartOf(page, 'perf-load-chart');
    expect(long.bars).toHaveLength(101);
    expect(long.bars.slice(0, 2)).toEqual([
      { x: 0.1, width: 0.8, height: 500, tip: 'Batches 1-2: 2 docs in 4ms, 500 docs/sec' },
      { x: 1.1, width: 0.8, height: 500, tip: 'Batches 3-4: 2 docs in 4ms, 500 docs/sec' },
    ]);
    expect(long.bars.at(-1)).toEqual({ x: 100.1, width: 0.8, height: 1000, tip: 'Batch 201: 1 doc in 1ms, 1,000 docs/sec' });
    expect(long).toMatchObject({
      viewBox: '0 -1000 101 1000',
      xLabels: ['batch 1', 'batch 201'],
      label: 'Documents per second of each batch, 201 of 201 batches, 2 batches a bar: '
        + 'lowest 333 docs/sec, highest 1,000 docs/sec, last 1,000 docs/sec',
    });

    // The 202nd batch of the test, 3 ms.
    await load(page, 1000, 1000);
    await expect(page.locator('#perf-load-results')).toContainText('1,000 documents loaded');
    expect(await chartOf(page, 'perf-load-chart')).toMatchObject({
      bars: [{ x: 0.1, width: 0.8, height: 1000000 / 3, tip: 'Batch 1: 1,000 docs in 3ms, 333,333 docs/sec' }],
      viewBox: '0 -500000 1 500000',
      xLabels: ['batch 1', 'batch 1'],
      label: 'Documents per second of each batch, 1 of 1 batch: '
        + 'lowest 333,333 docs/sec, highest 333,333 docs/sec, last 333,333 docs/sec',
    });
  });
});

test.describe('the latency histogram', () => {
  const WARM_UP = [700, 700, 700, 700, 700];
  const cases = [
    {
      name: '10 searches in 4 bins over 2 to 41 ms',
      term: 'performance',
      took: [13, 3, 41, 8, 2, 22, 9, 15, 5, 30],
      counts: [5, 2, 2, 1],
      tips: [
        '5 searches from 2.00ms to 11.75ms', '2 searches from 11.75ms to 21.50ms',
        '2 searches from 21.50ms to 31.25ms', '1 search from 31.25ms to 41.00ms',
      ],
      viewBox: '2 -5 39 5',
      yLabels: ['5', '', '0'],
      xLabels: ['2.00ms', '41.00ms'],
      caption: 'Latencies of 10 searches for "performance"',
      label: 'Latency histogram of 10 searches from 2.00ms to 41.00ms in 4 bins, the fullest holding 5: '
        + 'p50 13.00ms, p95 41.00ms, p99 41.00ms',
    },
    {
      name: 'one search, a term with markup shown as text',
      term: '<b>bold</b>',
      took: [7],
      counts: [1],
      tips: ['1 search from 7.00ms to 8.00ms'],
      viewBox: '7 -1 1 1',
      yLabels: ['1', '', '0'],
      xLabels: ['7.00ms', '8.00ms'],
      caption: 'Latencies of 1 search for "<b>bold</b>"',
      label: 'Latency histogram of 1 search from 7.00ms to 8.00ms in 1 bin, the fullest holding 1: '
        + 'p50 7.00ms, p95 7.00ms, p99 7.00ms',
    },
  ];
  for (const { name, term, took, counts, tips, viewBox, yLabels, xLabels, caption, label } of cases) {
    test(`${name}, marked at the percentiles the results show`, async ({ page, dashboardUrl, indexer }) => {
      takeTime(indexer, page, 'search.query', (n) => [...WARM_UP, ...took][n - 1]);
      await openStopped(page, dashboardUrl);
      await load(page, 1000, 1000);
      await loaded(page);
      await expect(page.locator('#perf-latency-chart')).toBeHidden();
      await benchmark(page, term, took.length);

      const chart = await chartOf(page, 'perf-latency-chart');
      expect(chart).toMatchObject({ viewBox, yLabels, xLabels, caption, label, role: 'img' });
      expect(chart.bars.map((b) => b.height)).toEqual(counts);
      expect(chart.bars.map((b) => b.tip)).toEqual(tips);
      await expect(page.locator('#perf-latency-chart b')).toHaveCount(0);

      // The results box's own figures, "p50: 13.00ms" and so on.
      const shown = Object.fromEntries(await page.locator('#perf-search-results .row.mt-1 > div').evaluateAll(
        (columns) => columns.map((c) => c.textContent.match(/^(p\d\d): (.*)ms$/)).filter(Boolean).map((m) => [m[1], m[2]]),
      ));
      expect(Object.keys(shown)).toEqual(['p50', 'p95', 'p99']);
      expect(chart.marks).toEqual(Object.entries(shown).map(([p, ms]) => ({ mark: `chart-mark chart-mark-${p}`, x: Number(ms) })));
      expect(chart.markLabels).toEqual(Object.entries(shown).map(([p, ms]) => `${p} ${ms}ms`));
    });
  }

  test('Cleanup hides both charts, and the next benchmark draws its own', async ({ page, dashboardUrl, indexer, dialogs }) => {
    await page.goto(dashboardUrl);
    await dashboard(page).openTab('Perf Test');
    await load(page, 1000, 500);
    await loaded(page);
    await benchmark(page, 'performance', 4);
    const charts = page.locator('#perf-load-chart, #perf-latency-chart');
    await expect(charts).toHaveCount(2);
    for (const chart of await charts.all()) await expect(chart).toBeVisible();

    await page.locator('#perf-cleanup-btn').click();
    await expect(page.locator('#perf-search-btn')).toBeDisabled();
    for (const chart of await charts.all()) await expect(chart).toBeHidden();
    expect(dialogs.map((d) => d.message)).toEqual(['Delete the perf_test database?']);

    await load(page, 1000, 1000);
    await loaded(page);
    await expect(page.locator('#perf-load-chart')).toBeVisible();
    await expect(page.locator('#perf-latency-chart')).toBeHidden();
    await benchmark(page, 'search', 9);
    expect(await chartOf(page, 'perf-latency-chart')).toMatchObject({
      caption: 'Latencies of 9 searches for "search"',
      label: expect.stringMatching(/^Latency histogram of 9 searches from .* in 3 bins, /),
    });
  });
});

test.describe('the sparkline of total documents', () => {
  // The sparkline's line as [reading, documents] pairs.
  const sparkline = (page) => page.locator('#docs-sparkline svg').evaluate((svg) => ({
    points: [...svg.querySelector('.sparkline-line').points].map((p) => [p.x, 0 - p.y]),
    viewBox: svg.getAttribute('viewBox'),
    label: svg.getAttribute('aria-label'),
  }));

  test('grows with every poll of the statistics', async ({ page, dashboardUrl, indexer }) => {
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(T0 + 1000);
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.totalDocs).toHaveText('0');
    await expect(page.getByRole('img', { name: 'Total documents over the session: 0 now, lowest 0, highest 0, 1 reading' })).toBeVisible();
    // One reading is a level line.
    expect(await sparkline(page)).toMatchObject({ points: [[0, 0], [1, 0]], viewBox: '0 -1 1 1' });

    await indexer.createDatabase('alpha', { docs: [{ id: '1' }, { id: '2' }, { id: '3' }] });
    await page.clock.runFor(5000);
    await expect(d.totalDocs).toHaveText('3');
    await indexer.createDatabase('beta', { docs: [{ id: '1' }] });
    await page.clock.runFor(5000);
    await expect(d.totalDocs).toHaveText('4');
    await indexer.rpc('db.delete', { name: 'alpha' });
    await page.clock.runFor(5000);
    await expect(d.totalDocs).toHaveText('1');
    expect(await sparkline(page)).toEqual({
      points: [[0, 0], [1, 3], [2, 4], [3, 1]],
      viewBox: '0 -4 3 4',
      label: 'Total documents over the session: 1 now, lowest 0, highest 4, 4 readings',
    });
  });

  test('keeps a bounded number of readings that still span the session, and skips a count that is no number', async ({ page, dashboardUrl, indexer }) => {
    // The n-th reply of the session counts n - 1 documents, so every point lies where x = y.
    let replies = 0;
    indexer.on('server.stats', () => ({ uptime_secs: 1, databases: 0, total_docs: replies++ }));
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(T0 + 1000);
    await page.goto(dashboardUrl);
    await expect(dashboard(page).totalDocs).toHaveText('0');
    await page.evaluate(async () => {
      for (let i = 1; i < 300; i++) await refreshStats();
    });
    const { points, viewBox, label } = await sparkline(page);
    expect(label).toBe('Total documents over the session: 299 now, lowest 0, highest 299, 300 readings');
    expect(viewBox).toBe('0 -299 299 299');
    expect(points.length).toBeGreaterThan(32);
    expect(points.length).toBeLessThanOrEqual(65);
    expect(points.filter(([x, y]) => x !== y)).toEqual([]);
    // Evenly spaced from the first reading on, and the latest at the end.
    const xs = points.map(([x]) => x);
    const step = xs[1] - xs[0];
    expect(xs[0]).toBe(0);
    expect(xs.slice(0, -1)).toEqual(Array.from({ length: xs.length - 1 }, (_, i) => i * step));
    expect(xs.at(-1)).toBe(299);

    indexer.on('server.stats', () => ({ uptime_secs: 1, databases: 0, total_docs: '<b>many</b>' }));
    await page.evaluate(() => refreshStats());
    await expect(dashboard(page).totalDocs).toHaveText('<b>many</b>');
    expect((await sparkline(page)).label).toBe(label);
  });
});

test.describe('colours', () => {
  // A top-level page is its own parent, so it takes a theme message it posts itself.
  const postTheme = (page, message) => page.evaluate((m) => new Promise((resolve) => {
    addEventListener('message', () => setTimeout(resolve), { once: true });
    postMessage({ type: 'kelo:theme', ...m }, '*');
  }), message);

  const themes = [
    { name: 'the dark mode', theme: null, mode: 'dark' },
    { name: 'the light mode', theme: { mode: 'light' }, mode: 'light' },
    { name: "a theme's primary colour", theme: { vars: { '--bs-primary': 'rgb(200, 0, 100)' } }, mode: 'dark' },
  ];
  for (const { name, theme, mode } of themes) {
    test(`the charts take their colours from the framework in ${name}`, async ({ page, dashboardUrl, indexer }) => {
      await page.goto(dashboardUrl);
      if (theme) await postTheme(page, theme);
      await expect(page.locator('html')).toHaveAttribute('data-bs-theme', mode);
      await dashboard(page).openTab('Perf Test');
      await load(page, 1000, 500);
      await loaded(page);
      await benchmark(page, 'performance', 5);

      const colours = await page.evaluate(() => {
        // What a variable resolves to where the charts are.
        const resolved = (variable) => {
          const probe = document.createElement('span');
          probe.style.color = `var(${variable})`;
          document.getElementById('perf-latency-chart').append(probe);
          const colour = getComputedStyle(probe).color;
          probe.remove();
          return colour;
        };
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          actual: {
            loadBar: style('#perf-load-chart rect').fill,
            latencyBar: style('#perf-latency-chart rect').fill,
            sparkline: style('#docs-sparkline .sparkline-line').stroke,
            axisLabel: style('#perf-load-chart .chart-y span').color,
            grid: style('#perf-load-chart .chart-plot').borderBottomColor,
            p50: [style('#perf-latency-chart line.chart-mark-p50').stroke, style('.chart-mark-label.chart-mark-p50').color],
            p95: [style('#perf-latency-chart line.chart-mark-p95').stroke, style('.chart-mark-label.chart-mark-p95').color],
            p99: [style('#perf-latency-chart line.chart-mark-p99').stroke, style('.chart-mark-label.chart-mark-p99').color],
          },
          expected: {
            loadBar: resolved('--bs-primary'),
            latencyBar: resolved('--bs-primary'),
            sparkline: resolved('--bs-primary'),
            axisLabel: resolved('--bs-secondary-color'),
            grid: resolved('--bs-border-color'),
            p50: Array(2).fill(resolved('--bs-success-text-emphasis')),
            p95: Array(2).fill(resolved('--bs-warning-text-emphasis')),
            p99: Array(2).fill(resolved('--bs-danger-text-emphasis')),
          },
          body: style('body').color,
        };
      });
      expect(colours.actual).toEqual(colours.expected);
      if (theme?.vars) expect(colours.actual.loadBar).toBe('rgb(200, 0, 100)');
      // The labels are the mode's own secondary text: light on dark, dark on light.
      expect(colours.actual.axisLabel).toMatch(mode === 'dark' ? /^rgba\(222, 226, 230/ : /^rgba\(33, 37, 41/);
    });
  }
});
