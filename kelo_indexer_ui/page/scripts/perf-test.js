// The Perf Test pane: a load of generated documents into perf_test, then a search benchmark, and
// the summary of both.

/* global chartLoadBatch, dataChanged, escapeHtml, hidePerfCharts, newOperation, runDbGroup,
   setUsable, showLatencyChart, waitingIn, whileBusy */
/* exported initPerfPane, perfCleanup, perfRunLoad, perfRunSearch */

const PERF_DB = 'perf_test';
const PERF_SCHEMA = {
    fields: [
        { name: 'id', type: 'str', stored: true, indexed: true },
        { name: 'title', type: 'text', stored: true, indexed: true },
        { name: 'body', type: 'text', stored: true, indexed: true },
    ],
};
const PERF_WARMUP_QUERIES = 5;

const WORDS = [
    'performance', 'search', 'index', 'database', 'query', 'document', 'field', 'schema',
    'segment', 'commit', 'reader', 'writer', 'token', 'tokenizer', 'analyzer', 'stemmer',
    'posting', 'inverted', 'shard', 'replica', 'cluster', 'node', 'leader', 'cache', 'memory',
    'buffer', 'heap', 'thread', 'socket', 'kernel', 'process', 'signal', 'latency', 'throughput',
    'batch', 'merge', 'offset', 'score', 'ranking', 'relevance', 'filter', 'prefix', 'phrase',
    'term', 'match', 'facet', 'snapshot', 'journal', 'compaction', 'storage', 'disk', 'block',
    'page', 'inode', 'mutex', 'lock', 'queue', 'stream', 'pipeline', 'scheduler', 'allocator',
    'coroutine', 'handler', 'router', 'proxy', 'gateway', 'timeout', 'retry', 'metric', 'counter',
    'histogram', 'trace', 'log', 'event', 'record', 'cursor', 'iterator', 'vector', 'bitmap',
    'checksum', 'compression', 'codec', 'protocol', 'request', 'response', 'server', 'client',
    'warning', 'critical',
];

const TITLES = [
    'Getting Started', 'Advanced Usage', 'Performance Tuning', 'Architecture Overview',
    'API Reference', 'Configuration Guide', 'Troubleshooting', 'Best Practices', 'Migration Guide',
    'Security Hardening', 'Deployment Strategy', 'Monitoring Setup', 'Data Modeling',
    'Query Optimization', 'Index Management', 'Schema Design', 'Batch Processing',
    'Real-time Search', 'Cluster Setup', 'Backup Recovery',
];

// The last load and benchmark; the summary needs both.
let perfResults = {};

function pick(list) {
    return list[Math.floor(Math.random() * list.length)];
}

function randomWords(min, max) {
    const count = min + Math.floor(Math.random() * (max - min));
    return Array.from({ length: count }, () => pick(WORDS)).join(' ');
}

function generateDoc(i) {
    return {
        id: String(i),
        title: `${pick(TITLES)} ${randomWords(2, 5)}`,
        body: randomWords(20, 80),
    };
}

function generateBatch(startIdx, count) {
    return Array.from({ length: count }, (_, k) => generateDoc(startIdx + k));
}

function updatePerfProgress(pct, status, detail) {
    const bar = document.getElementById('perf-load-bar');
    bar.style.width = `${pct}%`;
    bar.setAttribute('aria-valuenow', String(pct));
    document.getElementById('perf-load-pct').textContent = `${pct}%`;
    document.getElementById('perf-load-status').textContent = status;
    document.getElementById('perf-load-detail').textContent = detail;
}

function showPerfBox(id, html) {
    const box = document.getElementById(id);
    box.innerHTML = html;
    box.classList.remove('d-none');
}

function showPerfError(id, message) {
    showPerfBox(id, `<div class="alert alert-danger small mb-0">${escapeHtml(message)}</div>`);
}

// The inputs are not in a form: min, max and step bound only the spinner, not a typed value.
function readPerfCount(id, label) {
    const text = document.getElementById(id).value.trim();
    const value = Number(text);
    if (text === '' || !Number.isSafeInteger(value) || value < 1) {
        throw new Error(`${label} must be a whole number of at least 1`);
    }
    return value;
}

// Counts and rates with the locale's digit grouping; times with a point and fixed decimals.
const groupedHtml = (n) => escapeHtml(n.toLocaleString());
const fixedHtml = (n, decimals) => escapeHtml(n.toFixed(decimals));

// The names whose counts differ between two db.list results (`except` left out), as
// "name before → after"; "none" for a database missing from one of them.
function changedCounts(before, after, except) {
    const counts = (listed) => new Map((listed && Array.isArray(listed.databases) ? listed.databases : [])
        .filter((db) => db && typeof db.name === 'string' && db.name !== except)
        .map((db) => [db.name, db.doc_count]));
    const was = counts(before);
    const now = counts(after);
    const shown = (count) => (count === undefined ? 'none' : Number(count).toLocaleString());
    return [...new Set([...was.keys(), ...now.keys()])]
        .filter((name) => was.get(name) !== now.get(name))
        .map((name) => `${name} ${shown(was.get(name))} → ${shown(now.get(name))}`);
}

// The load running or waiting to, for its Cancel.
let perfLoad = null;

function perfRunLoad() {
    return whileBusy(document.getElementById('perf-start-btn'), runPerfLoad);
}

async function runPerfLoad() {
    let totalDocs;
    let batchSize;
    try {
        totalDocs = readPerfCount('perf-doc-count', 'Document Count');
        batchSize = readPerfCount('perf-batch-size', 'Batch Size');
    } catch (error) {
        showPerfError('perf-load-results', error.message);
        return;
    }
    const progress = document.getElementById('perf-load-progress');
    const cancelButton = document.getElementById('perf-load-cancel-btn');
    progress.classList.remove('d-none');
    cancelButton.disabled = false;
    document.getElementById('perf-load-results').classList.add('d-none');
    updatePerfProgress(0, 'Creating database...', '');
    const operation = newOperation('performance test');
    perfLoad = { operation, changedData: false };
    const load = perfLoad;
    try {
        const complete = await runDbGroup(operation.task, () => loadPerfDocuments(load, totalDocs, batchSize), (text) => {
            updatePerfProgress(0, text, '');
            return () => updatePerfProgress(0, 'Creating database...', '');
        }, operation);
        if (complete) setUsable(document.getElementById('perf-search-btn'), true);
    } catch (error) {
        progress.classList.add('d-none');
        if (operation.signal.aborted && !load.changedData) {
            showPerfBox('perf-load-results', '<div class="alert alert-warning small mb-0">Load cancelled before it started: no documents sent</div>');
        } else {
            showPerfError('perf-load-results', `Error: ${error.message}`);
        }
    } finally {
        perfLoad = null;
        if (load.changedData) dataChanged();
    }
}

// The load itself, holding the indexer's selection; true when every document reached perf_test.
// Cancel ends it between batches: the batch sent is answered and what was sent is committed.
async function loadPerfDocuments(load, totalDocs, batchSize) {
    const { operation } = load;
    const call = (method, params) => operation.call(method, params, { abortable: false });
    const totalBatches = Math.ceil(totalDocs / batchSize);
    // The counts before, to tell afterwards where documents went that missed perf_test.
    const listedBefore = await call('db.list');
    // Timed from here: waiting for another group is not the indexer's time.
    const start = performance.now();
    try {
        await call('db.delete', { name: PERF_DB });
    } catch {
        // There is none to delete on the first run.
    }
    load.changedData = true;
    await call('db.create', { name: PERF_DB, schema: PERF_SCHEMA });

    const batchTimes = [];
    let docsLoaded = 0;
    for (let batch = 0; batch < totalBatches && !operation.signal.aborted; batch++) {
        // Made just before it is sent, so only one batch is ever held.
        const documents = generateBatch(docsLoaded, Math.min(batchSize, totalDocs - docsLoaded));
        // Selected for every batch: a client outside this browser that selects another database
        // between two batches then sends at most one batch elsewhere, not all the rest.
        await call('db.select', { name: PERF_DB });
        const batchStart = performance.now();
        await call('doc.add_batch', { documents });
        const batchMs = performance.now() - batchStart;
        batchTimes.push(batchMs);
        docsLoaded += documents.length;
        const docsPerSec = Math.round(docsLoaded / ((performance.now() - start) / 1000));
        updatePerfProgress(
            Math.round((docsLoaded / totalDocs) * 100),
            `Loading: ${docsLoaded.toLocaleString()} / ${totalDocs.toLocaleString()} docs`,
            `Batch ${batch + 1}/${totalBatches} (${batchMs.toFixed(0)}ms) | ${docsPerSec.toLocaleString()} docs/sec`,
        );
        chartLoadBatch(batch, totalBatches, documents.length, batchMs);
    }
    const cancelled = docsLoaded < totalDocs;

    updatePerfProgress(Math.round((docsLoaded / totalDocs) * 100), 'Committing index...', '');
    const commitStart = performance.now();
    await call('index.commit');
    const commitMs = performance.now() - commitStart;
    await call('index.reload');
    const totalMs = performance.now() - start;

    // A db.select from outside this browser between a batch's db.select and the batch sends
    // that batch elsewhere; only the count in perf_test tells, and the others' counts say where.
    const listed = await call('db.list');
    const databases = listed && Array.isArray(listed.databases) ? listed.databases : [];
    const perfDb = databases.find((db) => db.name === PERF_DB);
    const reached = (perfDb && Number(perfDb.doc_count)) || 0;
    if (reached !== docsLoaded) {
        const changed = changedCounts(listedBefore, listed, PERF_DB);
        const where = changed.length
            ? `db.list shows these counts changed meanwhile: ${changed.join(', ')}`
            : "db.list shows no other database's count changed";
        throw new Error(`${cancelled
            ? `Load cancelled after ${docsLoaded.toLocaleString()} of ${totalDocs.toLocaleString()} documents, and another client`
            : 'Another client'} changed the indexer's selected database during the load: `
            + `${reached.toLocaleString()} of ${docsLoaded.toLocaleString()} documents reached ${PERF_DB}; ${where}`);
    }
    document.getElementById('perf-load-progress').classList.add('d-none');
    if (cancelled) {
        showPerfBox('perf-load-results', `<div class="alert alert-warning small mb-0">Load cancelled: ${groupedHtml(docsLoaded)} of ${groupedHtml(totalDocs)} documents sent, ${groupedHtml(reached)} committed</div>`);
        return false;
    }
    const results = {
        totalMs,
        totalDocs,
        docsPerSec: Math.round(totalDocs / (totalMs / 1000)),
        avgBatchMs: batchTimes.reduce((sum, ms) => sum + ms, 0) / batchTimes.length,
        commitMs,
        batchSize,
    };
    perfResults.load = results;
    showPerfBox('perf-load-results', `
        <div class="alert alert-success small mb-0">
            <strong>Load Complete</strong><br>
            <div class="row mt-2">
                <div class="col-sm-4"><strong>${groupedHtml(results.totalDocs)}</strong> documents loaded</div>
                <div class="col-sm-4"><strong>${fixedHtml(results.totalMs / 1000, 2)}s</strong> total time</div>
                <div class="col-sm-4"><strong>${groupedHtml(results.docsPerSec)}</strong> docs/sec</div>
            </div>
            <div class="row mt-1">
                <div class="col-sm-4">Batch size: <strong>${groupedHtml(results.batchSize)}</strong></div>
                <div class="col-sm-4">Avg batch: <strong>${fixedHtml(results.avgBatchMs, 1)}ms</strong></div>
                <div class="col-sm-4">Commit: <strong>${fixedHtml(results.commitMs, 0)}ms</strong></div>
            </div>
        </div>`);
    return true;
}

// The load's Cancel: the batch under way is answered, and no other is sent.
function cancelPerfLoad() {
    if (!perfLoad) return;
    perfLoad.operation.cancel();
    document.getElementById('perf-load-cancel-btn').disabled = true;
    document.getElementById('perf-load-detail').textContent = 'Cancelling: the load stops after the batch under way';
}

function perfRunSearch() {
    return whileBusy(document.getElementById('perf-search-btn'), runPerfSearch);
}

async function runPerfSearch() {
    const term = document.getElementById('perf-search-term').value.trim();
    if (!term) {
        alert('Enter a search term');
        return;
    }
    let iterations;
    try {
        iterations = readPerfCount('perf-search-iters', 'Iterations');
    } catch (error) {
        showPerfError('perf-search-results', error.message);
        return;
    }
    const resultsBox = document.getElementById('perf-search-results');
    showPerfBox('perf-search-results', '<p class="text-muted small mb-0">Running search benchmark...</p>');
    const params = { query: { type: 'match', field: 'body', value: term }, limit: 10 };
    try {
        await runDbGroup('search benchmark', async (operation) => {
            resultsBox.replaceChildren(operation.statusLine('Running search benchmark...'));
            await operation.call('db.select', { name: PERF_DB });
            for (let i = 0; i < PERF_WARMUP_QUERIES; i++) {
                await operation.call('search.query', params);
            }

            const times = [];
            let totalHits = 0;
            // The same query on unchanged documents matches the same number every time.
            let fewestHits = Infinity;
            let mostHits = -Infinity;
            const start = performance.now();
            for (let i = 0; i < iterations; i++) {
                const queryStart = performance.now();
                const result = await operation.call('search.query', params);
                times.push(performance.now() - queryStart);
                totalHits = (result && result.total_hits) || 0;
                fewestHits = Math.min(fewestHits, totalHits);
                mostHits = Math.max(mostHits, totalHits);
            }
            const totalMs = performance.now() - start;

            times.sort((a, b) => a - b);
            const at = (fraction) => times[Math.floor(times.length * fraction)];
            const search = {
                term,
                iterations,
                totalHits,
                avgMs: times.reduce((sum, ms) => sum + ms, 0) / times.length,
                minMs: times[0],
                maxMs: times[times.length - 1],
                p50: at(0.5),
                p95: at(0.95),
                p99: at(0.99),
                qps: Math.round(iterations / (totalMs / 1000)),
            };
            perfResults.search = search;
            showLatencyChart(times, search);
            showPerfBox('perf-search-results', `
                <div class="alert alert-success small mb-0">
                    <strong>Search Benchmark Complete</strong> - "${escapeHtml(search.term)}" matched <strong>${groupedHtml(search.totalHits)}</strong> docs<br>
                    <div class="row mt-2">
                        <div class="col-sm-3"><strong>${groupedHtml(search.qps)}</strong> queries/sec</div>
                        <div class="col-sm-3">Avg: <strong>${fixedHtml(search.avgMs, 2)}ms</strong></div>
                        <div class="col-sm-3">Min: <strong>${fixedHtml(search.minMs, 2)}ms</strong></div>
                        <div class="col-sm-3">Max: <strong>${fixedHtml(search.maxMs, 2)}ms</strong></div>
                    </div>
                    <div class="row mt-1">
                        <div class="col-sm-3">p50: <strong>${fixedHtml(search.p50, 2)}ms</strong></div>
                        <div class="col-sm-3">p95: <strong>${fixedHtml(search.p95, 2)}ms</strong></div>
                        <div class="col-sm-3">p99: <strong>${fixedHtml(search.p99, 2)}ms</strong></div>
                        <div class="col-sm-3">${escapeHtml(search.iterations)} iterations</div>
                    </div>
                </div>${fewestHits === mostHits ? '' : `
                <div class="alert alert-warning small mb-0 mt-2">The number of matches changed between iterations (${groupedHtml(fewestHits)} to ${groupedHtml(mostHits)} docs): another client changed the indexer's selected database or the documents of ${PERF_DB} during the benchmark.</div>`}`);
            showPerfSummary();
        }, waitingIn(resultsBox));
    } catch (error) {
        showPerfError('perf-search-results', `Error: ${error.message}`);
    }
}

function showPerfSummary() {
    const { load, search } = perfResults;
    if (!load || !search) return;
    const rows = [
        ['Documents', groupedHtml(load.totalDocs)],
        ['Load Speed', `${groupedHtml(load.docsPerSec)} docs/sec`],
        ['Load Time', `${fixedHtml(load.totalMs / 1000, 2)}s`],
        ['Search QPS', `${groupedHtml(search.qps)} queries/sec`],
        ['Search Latency (avg)', `${fixedHtml(search.avgMs, 2)}ms`],
        ['Search Latency (p95)', `${fixedHtml(search.p95, 2)}ms`],
        ['Search Latency (p99)', `${fixedHtml(search.p99, 2)}ms`],
    ].map(([label, value]) => `<tr><td>${label}</td><td class="text-end"><strong>${value}</strong></td></tr>`).join('');
    document.getElementById('perf-summary-content').innerHTML =
        `<table class="table table-sm small mb-0"><tbody>${rows}</tbody></table>`;
    document.getElementById('perf-summary').classList.remove('d-none');
}

function perfCleanup() {
    return whileBusy(document.getElementById('perf-cleanup-btn'), cleanUpPerfTest);
}

async function cleanUpPerfTest() {
    if (!confirm('Delete the perf_test database?')) {
        return;
    }
    try {
        // Queued like a load, so it never deletes the database from under a running one.
        await runDbGroup('cleanup', (operation) => operation.call('db.delete', { name: PERF_DB }),
            waitingIn(document.getElementById('perf-load-results')));
    } catch (error) {
        alert('Error: ' + error.message);
        return;
    }
    for (const id of ['perf-load-results', 'perf-load-progress', 'perf-search-results', 'perf-summary']) {
        document.getElementById(id).classList.add('d-none');
    }
    setUsable(document.getElementById('perf-search-btn'), false);
    hidePerfCharts();
    perfResults = {};
    dataChanged();
}

function initPerfPane() {
    document.getElementById('perf-load-cancel-btn').addEventListener('click', cancelPerfLoad);
}
