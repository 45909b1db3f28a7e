// Export: every hit of the query on show, not only its page, read through search.query a page
// at a time under the lock on the selected database, and saved as JSON Lines, JSON or CSV.

/* global hitColumns, knownFields, newOperation, pageMarkup, pageState, progressStatus, queryObject,
   runDbGroup, saveFile, statusLine, whileBusy */
/* exported initExport */

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break, its quotes
// doubled.
function csvField(text) {
    return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

// A value as a CSV field holds it: text as it is, numbers and booleans as JSON writes them,
// arrays and objects as their JSON text; nothing for null or a field the document lacks.
function csvValue(value) {
    if (value === undefined || value === null) return '';
    return typeof value === 'string' ? value : JSON.stringify(value);
}

// The CSV columns: the schema's stored fields and every other name the documents carry, so that
// no value is left out.
function exportColumns(fields, docs) {
    const has = (name) => docs.some((doc) => doc && typeof doc === 'object' && Object.hasOwn(doc, name));
    return hitColumns(fields, docs).filter((column) => column.shown || has(column.name)).map((column) => column.name);
}

function csvText(columns, docs) {
    const line = (values) => `${values.map(csvField).join(',')}\r\n`;
    const cells = (doc) => columns.map((name) => csvValue(doc && typeof doc === 'object' && !Array.isArray(doc) ? doc[name] : undefined));
    return line(columns) + docs.map((doc) => line(cells(doc))).join('');
}

const EXPORT_FORMATS = {
    jsonl: { extension: 'jsonl', type: 'application/x-ndjson', text: (docs) => docs.map((doc) => `${JSON.stringify(doc)}\n`).join('') },
    json: { extension: 'json', type: 'application/json', text: (docs) => `[\n${docs.map((doc) => JSON.stringify(doc)).join(',\n')}\n]\n` },
    csv: { extension: 'csv', type: 'text/csv;charset=utf-8', text: (docs, fields) => csvText(exportColumns(fields, docs), docs) },
};

// A part of a file name that any file system takes: letters, digits, "." and "-", at most 40
// characters, every other run of characters a "-".
function safeNamePart(text) {
    const safe = String(text).normalize('NFC').replace(/[^\p{L}\p{N}.-]+/gu, '-');
    return Array.from(safe.replace(/^[.-]+/, '')).slice(0, 40).join('').replace(/[.-]+$/, '');
}

// The database, the query and the local time of the export: demo_match_body_hello_2026-12-20T14-03-05.jsonl.
function exportFileName(db, query, date, extension) {
    const two = (n) => String(n).padStart(2, '0');
    const time = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`
        + `T${two(date.getHours())}-${two(date.getMinutes())}-${two(date.getSeconds())}`;
    const parts = [db, query.type, query.field, query.value].map(safeNamePart).filter(Boolean);
    return `${[...parts, time].join('_')}.${extension}`;
}

function showExportBox(kind, text) {
    const box = document.getElementById('query-export');
    const alert = document.createElement('div');
    alert.className = `alert alert-${kind} small mb-0`;
    alert.textContent = text;
    box.replaceChildren(alert);
    box.classList.remove('d-none');
}

const countText = (n) => Number(n).toLocaleString();

// Pages through the hits from offset 0 until the indexer's count of them is reached, or it sends
// no more; the count is the first reply's.
async function exportHits(operation, db, query, format) {
    const described = JSON.stringify(queryObject(query));
    const progress = progressStatus(`Exporting the hits of ${described}...`, operation, 'Export progress');
    const box = document.getElementById('query-export');
    box.replaceChildren(progress.element);
    box.classList.remove('d-none');
    const docs = [];
    let total = null;
    const started = new Date();
    try {
        await operation.call('db.select', { name: db });
        do {
            const result = await operation.call('search.query', {
                query: queryObject(query), limit: pageMarkup.maxQueryLimit, offset: docs.length,
            });
            const hits = result && Array.isArray(result.hits) ? result.hits : [];
            if (total === null) total = Math.max(0, Number(result && result.total_hits) || 0);
            for (const hit of hits) docs.push(hit && hit.doc !== undefined ? hit.doc : null);
            progress.update(docs.length, total, `Exported ${countText(docs.length)} of ${countText(total)} hit(s)`);
            if (hits.length === 0) break;
        } while (docs.length < total);
    } catch (error) {
        const how = operation.signal.aborted ? 'cancelled' : 'failed';
        const where = total === null ? '' : ` after ${countText(docs.length)} of ${countText(total)} hit(s)`;
        showExportBox(operation.signal.aborted ? 'warning' : 'danger', `Export ${how}${where}: ${error.message}. Nothing was saved.`);
        return;
    }
    if (docs.length === 0) {
        showExportBox('info', `No hits of ${described} in ${db} to export: nothing was saved.`);
        return;
    }
    const name = exportFileName(db, query, started, format.extension);
    saveFile(name, [format.text(docs, knownFields(db))], format.type);
    const saved = `Saved ${countText(docs.length)} hit(s) of ${described} in ${db} as ${name}`;
    if (docs.length === total) {
        showExportBox('success', saved);
    } else {
        showExportBox('warning', `${saved}, but the indexer counted ${countText(total)} when the export began: the documents changed meanwhile.`);
    }
}

// The Export button: the query on show, which the address names, with the format chosen.
function exportQuery() {
    const { db, query } = pageState.view;
    if (!db || !query) {
        showExportBox('info', 'Run a query first: Export saves every hit of the query on show.');
        return undefined;
    }
    const format = EXPORT_FORMATS[document.getElementById('query-export-format').value];
    const box = document.getElementById('query-export');
    const operation = newOperation('export');
    // Waiting for its turn, it can be cancelled already.
    const waiting = (text) => {
        box.replaceChildren(statusLine(text, operation));
        box.classList.remove('d-none');
        return () => {};
    };
    return whileBusy(document.getElementById('query-export-btn'), () => runDbGroup(
        operation.task, () => exportHits(operation, db, query, format), waiting, operation,
    ).catch((error) => showExportBox('warning', `${error.message}: nothing was saved.`)));
}

function initExport() {
    document.getElementById('query-export-btn').addEventListener('click', exportQuery);
}
