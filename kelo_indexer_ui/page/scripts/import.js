// Import: documents from a .json file holding an array, or a .jsonl or .ndjson file holding one a
// line, picked or dropped; checked in the browser before anything is sent (the first bad record
// stops it, with its line and why); then added in batches under the lock on the selected
// database, committed and the reader reloaded.

/* global dataChanged, documentProblem, knownFields, newOperation, pageState, progressStatus,
   runDbGroup, selectedDbForAction, setUsable, statusLine, whileBusy */
/* exported initImport */

const isJsonLinesName = (name) => /\.(jsonl|ndjson)$/i.test(name);
const isJsonBlank = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r';

function skipBlank(text, from) {
    let at = from;
    while (at < text.length && isJsonBlank(text[at])) at++;
    return at;
}

// The line (from 1) of the character at `offset`.
function lineAt(text, offset) {
    let line = 1;
    for (let at = text.indexOf('\n'); at !== -1 && at < offset; at = text.indexOf('\n', at + 1)) line++;
    return line;
}

// The top-level elements of the text of a JSON array, each as [offset of its first character,
// offset after it], found by the commas outside strings and nested values; or where the text
// stops being one array, and why. The elements themselves are left to JSON.parse.
function arrayElementRanges(text) {
    const opening = skipBlank(text, 0);
    if (text[opening] !== '[') return { problem: { offset: opening, reason: 'a .json file must hold an array of documents' } };
    const ranges = [];
    const push = (start, end) => ranges.push([skipBlank(text, start), end]);
    let depth = 0;
    let inString = false;
    let start = opening + 1;
    for (let at = opening + 1; at < text.length; at++) {
        const c = text[at];
        if (inString) {
            if (c === '\\') at++;
            else if (c === '"') inString = false;
        } else if (c === '"') {
            inString = true;
        } else if (c === '[' || c === '{') {
            depth++;
        } else if (depth > 0 && (c === ']' || c === '}')) {
            depth--;
        } else if (c === ',' && depth === 0) {
            push(start, at);
            start = at + 1;
        } else if (c === ']') {
            if (ranges.length > 0 || text.slice(start, at).trim()) push(start, at);
            const after = skipBlank(text, at + 1);
            if (after < text.length) return { problem: { offset: after, reason: 'more text after the array' } };
            return { ranges };
        } else if (c === '}') {
            return { problem: { offset: at, reason: 'a "}" that closes nothing' } };
        }
    }
    return { problem: { offset: text.length, reason: 'the array is not closed' } };
}

// The records of a JSON array's text, with the line each begins on; or the first problem.
function jsonArrayRecords(text) {
    let value;
    try {
        value = JSON.parse(text);
    } catch (error) {
        // Which record is not JSON: each is parsed on its own.
        const { ranges, problem } = arrayElementRanges(text);
        if (problem) return { problem: { line: lineAt(text, problem.offset), reason: problem.reason } };
        for (const [start, end] of ranges) {
            if (start >= end) return { problem: { line: lineAt(text, start), reason: 'an empty record: a comma too many' } };
            try {
                JSON.parse(text.slice(start, end));
            } catch (recordError) {
                return { problem: { line: lineAt(text, start), reason: `not JSON: ${recordError.message}` } };
            }
        }
        return { problem: { line: 1, reason: `not JSON: ${error.message}` } };
    }
    if (!Array.isArray(value)) {
        return { problem: { line: lineAt(text, skipBlank(text, 0)), reason: 'a .json file must hold an array of documents' } };
    }
    let ranges = null;
    return {
        docs: value,
        lineOf: (index) => {
            ranges = ranges || arrayElementRanges(text).ranges;
            return lineAt(text, ranges[index][0]);
        },
    };
}

// The records of a JSON Lines text, one a line, blank lines skipped; or the first problem.
function jsonLinesRecords(text) {
    const docs = [];
    const lines = [];
    const all = text.split('\n');
    for (let at = 0; at < all.length; at++) {
        const line = all[at].endsWith('\r') ? all[at].slice(0, -1) : all[at];
        if (!line.trim()) continue;
        try {
            docs.push(JSON.parse(line));
        } catch (error) {
            return { problem: { line: at + 1, reason: `not JSON: ${error.message}` } };
        }
        lines.push(at + 1);
    }
    return { docs, lineOf: (index) => lines[index] };
}

// A file's documents, read as its name says, or the first problem with the line it is on and,
// for a record, which one it is.
function readImportFile(name, text) {
    const body = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
    const read = isJsonLinesName(name) ? jsonLinesRecords(body) : jsonArrayRecords(body);
    if (!read.problem && read.docs.length === 0) return { problem: { line: null, reason: 'the file holds no documents' } };
    return read;
}

// The first record that is no document fitting `fields` (null: the indexer checks the fields).
function firstMisfit(read, fields) {
    for (let index = 0; index < read.docs.length; index++) {
        const reason = documentProblem(read.docs[index], fields);
        if (reason) return { line: read.lineOf(index), record: index + 1, reason };
    }
    return null;
}

function problemText(name, { line, record, reason }) {
    const where = line === null ? '' : `, line ${line}${record ? ` (document ${record.toLocaleString()})` : ''}`;
    return `${name}${where}: ${reason}. Nothing was sent.`;
}

// The file checked last: { name, read } once its records are documents.
let importFile = null;

function showImportStatus(kind, text) {
    const alert = document.createElement('div');
    alert.className = `alert alert-${kind} small mb-0`;
    alert.textContent = text;
    document.getElementById('doc-import-status').replaceChildren(alert);
}

async function checkImportFile(file) {
    importFile = null;
    const button = document.getElementById('doc-import-btn');
    setUsable(button, false);
    let text;
    try {
        text = await file.text();
    } catch (error) {
        showImportStatus('danger', `${file.name} could not be read: ${error.message}`);
        return;
    }
    const read = readImportFile(file.name, text);
    const db = pageState.selectedDb;
    const problem = read.problem || firstMisfit(read, knownFields(db));
    if (problem) {
        showImportStatus('danger', problemText(file.name, problem));
        return;
    }
    importFile = { name: file.name, read };
    const count = read.docs.length.toLocaleString();
    showImportStatus('info', db
        ? `${file.name}: ${count} document(s), ready to import into ${db}`
        : `${file.name}: ${count} document(s); select the database to import them into`);
    setUsable(button, true);
}

function importBatchSize() {
    const input = document.getElementById('doc-import-batch');
    const size = Number(input.value);
    return Number.isSafeInteger(size) && size >= 1 && size <= Number(input.max) ? size : null;
}

function importDocuments() {
    return whileBusy(document.getElementById('doc-import-btn'), runImport);
}

async function runImport() {
    const db = selectedDbForAction();
    if (!db) return;
    const batchSize = importBatchSize();
    if (batchSize === null) {
        showImportStatus('danger', 'Documents per batch must be a whole number from 1 to 10000');
        return;
    }
    const { name, read } = importFile;
    // The database may have changed since the file was checked.
    const problem = firstMisfit(read, knownFields(db));
    if (problem) {
        showImportStatus('danger', problemText(name, problem));
        return;
    }
    const operation = newOperation('import');
    const total = read.docs.length;
    let added = 0;
    try {
        await runDbGroup(operation.task, async () => {
            const progress = progressStatus(`Importing ${name} into ${db}...`, operation, 'Import progress');
            document.getElementById('doc-import-status').replaceChildren(progress.element);
            // Cancel stops it between batches: the batch sent is answered, and what was added
            // is committed.
            const call = (method, params) => operation.call(method, params, { abortable: false });
            const start = performance.now();
            const rate = () => Math.round(added / Math.max((performance.now() - start) / 1000, 0.001)).toLocaleString();
            let failure = null;
            try {
                while (added < total && !operation.signal.aborted) {
                    const documents = read.docs.slice(added, added + batchSize);
                    // Selected for every batch, as the performance test's load is.
                    await call('db.select', { name: db });
                    await call('doc.add_batch', { documents });
                    added += documents.length;
                    progress.update(added, total, `${added.toLocaleString()} of ${total.toLocaleString()} document(s) added · ${rate()} documents/s`);
                }
            } catch (error) {
                failure = error;
            }
            const speed = rate();
            let committed = '';
            if (added > 0) {
                try {
                    await call('index.commit');
                    await call('index.reload');
                    committed = 'and committed';
                } catch (error) {
                    committed = `but not committed: ${error.message}`;
                }
            }
            const counted = `${added.toLocaleString()} of ${total.toLocaleString()} document(s) added${added > 0 ? ` ${committed}` : ''}`;
            if (failure) {
                showImportStatus('danger', `Import of ${name} failed at document ${(added + 1).toLocaleString()}: ${failure.message}. ${counted}.`);
            } else if (added < total) {
                showImportStatus('warning', `Import of ${name} cancelled: ${counted}.`);
            } else if (committed === 'and committed') {
                showImportStatus('success', `Imported ${total.toLocaleString()} document(s) from ${name} into ${db}, committed (${speed} documents/s)`);
            } else {
                showImportStatus('danger', `Import of ${name}: ${counted}.`);
            }
        }, (text) => {
            // Waiting for its turn, it can be cancelled already.
            document.getElementById('doc-import-status').replaceChildren(statusLine(text, operation));
            return () => {};
        }, operation);
    } catch (error) {
        showImportStatus('warning', `${error.message}: nothing was sent.`);
    } finally {
        if (added > 0) dataChanged();
    }
}

function initImport() {
    const input = document.getElementById('doc-import-file');
    input.addEventListener('change', () => {
        if (input.files.length) checkImportFile(input.files[0]);
    });
    const drop = document.getElementById('doc-import-drop');
    const carriesFiles = (event) => event.dataTransfer && [...event.dataTransfer.types].includes('Files');
    drop.addEventListener('dragover', (event) => {
        if (!carriesFiles(event)) return;
        event.preventDefault();
        drop.classList.add('doc-import-over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('doc-import-over'));
    drop.addEventListener('drop', (event) => {
        drop.classList.remove('doc-import-over');
        if (!carriesFiles(event)) return;
        event.preventDefault();
        if (event.dataTransfer.files.length) checkImportFile(event.dataTransfer.files[0]);
    });
    document.getElementById('doc-import-btn').addEventListener('click', importDocuments);
}
