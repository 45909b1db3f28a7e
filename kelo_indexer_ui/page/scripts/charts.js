// Charts: each batch's rate during a load, a benchmark's latencies, and the total documents of the
// session in the sidebar.

/* exported chartLoadBatch, hidePerfCharts, recordTotalDocs, showLatencyChart */

// ---- Charts: each batch's rate during a load, a benchmark's latencies, the total documents of the session ----
// Plain SVG made with DOM calls: nothing more to fetch, vendor or check, and the style sheet
// colours it from the framework's variables. Values reach it only as text and numbers.
const SVG_NS = 'http://www.w3.org/2000/svg';
// A load of more batches shares each bar among neighbouring batches, so that a long load
// never adds more elements than this.
const LOAD_CHART_BARS = 200;
const LATENCY_CHART_MAX_BINS = 40;
// Readings the sparkline keeps. When it is full, every other one goes and later readings are
// kept at half the rate, so that it always spans the whole session.
const SPARKLINE_READINGS = 64;

function svgElement(name, attributes) {
    const element = document.createElementNS(SVG_NS, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
    return element;
}

// A bar in data units, with its figures as a tooltip.
function chartBar(x, width, height, tip) {
    const bar = svgElement('rect', { class: 'chart-bar', x, y: -height, width, height });
    const title = svgElement('title', {});
    title.textContent = tip;
    bar.append(title);
    return bar;
}

function chartParts(id) {
    const figure = document.getElementById(id);
    return {
        figure,
        caption: figure.querySelector('figcaption'),
        marks: figure.querySelector('.chart-marks'),
        plot: figure.querySelector('.chart-plot svg'),
        yLabels: figure.querySelectorAll('.chart-y span'),
        xLabels: figure.querySelectorAll('.chart-x span'),
    };
}

// The top of an axis: the smallest of 1, 2, 2.5 and 5 times a power of ten that holds `value`.
function axisTop(value) {
    if (!(value > 0)) return 1;
    const power = 10 ** Math.floor(Math.log10(value));
    return [1, 2, 2.5, 5, 10].map((m) => m * power).find((top) => top >= value);
}

// The default locale's digit grouping, as toLocaleString() gives it, without making a
// formatter for every number of every batch.
const grouping = new Intl.NumberFormat();
const grouped = (n) => grouping.format(n);
const docsPerSecText = (rate) => `${grouped(Math.round(rate))} docs/sec`;
const msText = (ms) => `${ms.toFixed(2)}ms`;
const counted = (n, one, many = `${one}s`) => `${grouped(n)} ${n === 1 ? one : many}`;

// The running load's chart. Only the bar being filled keeps its sums; a finished bar holds
// its figures in its own element.
let loadChart = null;

// After each batch of a load: its number (from 0), its documents and its time.
function chartLoadBatch(batch, totalBatches, docs, ms) {
    if (batch === 0) loadChart = startLoadChart(totalBatches);
    const chart = loadChart;
    const index = Math.floor(batch / chart.batchesPerBar);
    if (!chart.bar || chart.bar.index !== index) {
        const element = chartBar(index + 0.1, 0.8, 0, '');
        chart.parts.plot.append(element);
        chart.bar = { index, docs: 0, ms: 0, element };
    }
    const bar = chart.bar;
    bar.docs += docs;
    bar.ms += ms;
    // A batch faster than the clock's resolution has no rate to draw.
    const barRate = bar.ms > 0 ? bar.docs / (bar.ms / 1000) : 0;
    const first = index * chart.batchesPerBar + 1;
    const batches = first === batch + 1 ? `Batch ${first}` : `Batches ${first}-${batch + 1}`;
    bar.element.firstChild.textContent = `${batches}: ${counted(bar.docs, 'doc')} in ${bar.ms.toFixed(0)}ms`
        + (bar.ms > 0 ? `, ${docsPerSecText(barRate)}` : '');
    bar.element.setAttribute('y', String(-barRate));
    bar.element.setAttribute('height', String(barRate));
    if (barRate > chart.top) {
        chart.top = axisTop(barRate);
        scaleLoadChart(chart);
    }
    if (ms > 0) {
        const rate = docs / (ms / 1000);
        chart.lowest = Math.min(chart.lowest, rate);
        chart.highest = Math.max(chart.highest, rate);
        chart.last = rate;
    }
    chart.done = batch + 1;
    chart.parts.plot.setAttribute('aria-label', loadChartSummary(chart));
}

function startLoadChart(totalBatches) {
    const parts = chartParts('perf-load-chart');
    const batchesPerBar = Math.ceil(totalBatches / LOAD_CHART_BARS);
    const chart = {
        parts, totalBatches, batchesPerBar, slots: Math.ceil(totalBatches / batchesPerBar),
        top: 1, bar: null, done: 0, lowest: Infinity, highest: 0, last: null,
    };
    parts.plot.replaceChildren();
    parts.xLabels[1].textContent = `batch ${totalBatches}`;
    scaleLoadChart(chart);
    parts.figure.classList.remove('d-none');
    return chart;
}

function scaleLoadChart(chart) {
    const { plot, yLabels } = chart.parts;
    plot.setAttribute('viewBox', `0 ${-chart.top} ${chart.slots} ${chart.top}`);
    yLabels[0].textContent = grouped(chart.top);
    yLabels[1].textContent = grouped(chart.top / 2);
}

function loadChartSummary(chart) {
    const shared = chart.batchesPerBar > 1 ? `, ${chart.batchesPerBar} batches a bar` : '';
    const rates = chart.last === null ? 'none took measurable time'
        : `lowest ${docsPerSecText(chart.lowest)}, highest ${docsPerSecText(chart.highest)}, last ${docsPerSecText(chart.last)}`;
    return `Documents per second of each batch, ${chart.done} of ${counted(chart.totalBatches, 'batch', 'batches')}${shared}: ${rates}`;
}

// After a benchmark: how its times spread, marked with the percentiles its results box shows.
function showLatencyChart(sortedTimes, search) {
    const parts = chartParts('perf-latency-chart');
    const lowest = sortedTimes[0];
    // Times all alike still get a bin one millisecond wide.
    const span = sortedTimes[sortedTimes.length - 1] - lowest || 1;
    const bins = Math.min(LATENCY_CHART_MAX_BINS, Math.ceil(Math.sqrt(sortedTimes.length)));
    const width = span / bins;
    const counts = new Array(bins).fill(0);
    for (const ms of sortedTimes) counts[Math.min(bins - 1, Math.floor((ms - lowest) / width))] += 1;
    const fullest = Math.max(...counts);
    const bars = counts.map((count, i) => {
        const from = lowest + i * width;
        return chartBar(from + width * 0.05, width * 0.9, count,
            `${counted(count, 'search', 'searches')} from ${msText(from)} to ${msText(from + width)}`);
    });
    const percentiles = [['p50', search.p50], ['p95', search.p95], ['p99', search.p99]];
    const lines = percentiles.map(([name, ms]) => svgElement('line', {
        class: `chart-mark chart-mark-${name}`, x1: ms, x2: ms, y1: -fullest, y2: 0,
    }));
    parts.plot.setAttribute('viewBox', `${lowest} ${-fullest} ${span} ${fullest}`);
    parts.plot.replaceChildren(...bars, ...lines);
    // One row each, so that marks at the same time keep their labels apart.
    parts.marks.replaceChildren(...percentiles.map(([name, ms], row) => {
        const label = document.createElement('span');
        const at = (ms - lowest) / span;
        label.className = `chart-mark-label chart-mark-${name}${at > 0.5 ? ' chart-mark-end' : ''}`;
        label.style.left = `${at * 100}%`;
        label.style.top = `${row * 1.25}em`;
        label.textContent = `${name} ${msText(ms)}`;
        return label;
    }));
    const searches = counted(search.iterations, 'search', 'searches');
    parts.caption.textContent = `Latencies of ${searches} for "${search.term}"`;
    parts.yLabels[0].textContent = String(fullest);
    parts.yLabels[1].textContent = fullest % 2 === 0 ? String(fullest / 2) : '';
    parts.xLabels[0].textContent = msText(lowest);
    parts.xLabels[1].textContent = msText(lowest + span);
    parts.plot.setAttribute('aria-label', `Latency histogram of ${searches} from ${msText(lowest)} `
        + `to ${msText(lowest + span)} in ${counted(bins, 'bin')}, the fullest holding ${fullest}: `
        + `p50 ${msText(search.p50)}, p95 ${msText(search.p95)}, p99 ${msText(search.p99)}`);
    parts.figure.classList.remove('d-none');
}

// Cleanup deletes what the two charts show.
function hidePerfCharts() {
    for (const id of ['perf-load-chart', 'perf-latency-chart']) {
        document.getElementById(id).classList.add('d-none');
    }
}

// The total documents of the statistics replies of the session, thinned as SPARKLINE_READINGS says.
const docsReadings = { kept: [], every: 1, count: 0, latest: 0, lowest: Infinity, highest: -Infinity };

function recordTotalDocs(total) {
    if (typeof total !== 'number' || !Number.isFinite(total)) return;
    const readings = docsReadings;
    if (readings.count % readings.every === 0) {
        readings.kept.push(total);
        if (readings.kept.length > SPARKLINE_READINGS) {
            readings.kept = readings.kept.filter((_, i) => i % 2 === 0);
            readings.every *= 2;
        }
    }
    readings.count += 1;
    readings.latest = total;
    readings.lowest = Math.min(readings.lowest, total);
    readings.highest = Math.max(readings.highest, total);
    drawSparkline(readings);
}

function drawSparkline({ kept, every, count, latest, lowest, highest }) {
    // x is the reading's place in the session, y the documents; the latest always ends the line.
    const points = kept.map((docs, i) => [i * every, docs]);
    if (points[points.length - 1][0] !== count - 1) points.push([count - 1, latest]);
    // A single reading is a level line across.
    if (points.length === 1) points.push([1, latest]);
    const right = points[points.length - 1][0];
    const top = Math.max(highest, 1);
    const line = points.map(([x, docs]) => `${x},${-docs}`).join(' ');
    const figure = document.getElementById('docs-sparkline');
    const svg = figure.querySelector('svg');
    svg.setAttribute('viewBox', `0 ${-top} ${right} ${top}`);
    svg.querySelector('.sparkline-line').setAttribute('points', line);
    svg.querySelector('.sparkline-area').setAttribute('points', `${line} ${right},0 0,0`);
    svg.setAttribute('aria-label', `Total documents over the session: ${grouped(latest)} now, `
        + `lowest ${grouped(lowest)}, highest ${grouped(highest)}, ${counted(count, 'reading')}`);
    figure.classList.remove('d-none');
}
