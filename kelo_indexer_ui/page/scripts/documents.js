// The Documents pane: adding documents, and the browser that pages through the selected database
// and deletes a document by one of its fields.

/* global copyToClipboard, dataChanged, deletionValue, documentHtml, escapeHtml, hitClicked, hitTable,
   identifyingFields, newHitTableState, openDocumentDialog, pageState, rememberSchema, requestCopies, runDbGroup,
   selectContents, selectedDbForAction, storeView, storedView, toggleWholeDocument, waitingIn, whileBusy */
/* exported addDocuments, followSelectionInBrowser, initDocumentBrowser */

function addDocuments() {
    return whileBusy(document.getElementById('docs-add-btn'), addTypedDocuments);
}

async function addTypedDocuments() {
    const db = selectedDbForAction();
    if (!db) return;
    const input = document.getElementById('docs-input');
    const text = input.value;
    if (!text.trim()) {
        alert('Please enter documents');
        return;
    }
    const results = document.getElementById('docs-results');
    const showError = (error) => {
        results.innerHTML = `<div class="alert alert-danger small">Error: ${escapeHtml(error.message)}</div>`;
    };
    let docs;
    try {
        docs = JSON.parse(text);
    } catch (error) {
        showError(error);
        return;
    }
    await runDbGroup('document addition', async (operation) => {
        results.replaceChildren(operation.statusLine('Adding documents...'));
        let count;
        try {
            await operation.call('db.select', { name: db });
            // Sent as parsed, array or not: the indexer judges it.
            const result = await operation.call('doc.add_batch', { documents: docs });
            count = (result && (result.added || result.count)) || docs.length;
        } catch (error) {
            showError(error);
            return;
        }
        // The indexer holds them now; sending the text again would add them twice.
        input.value = '';
        try {
            // Added documents are found only once committed and the reader reloaded.
            await operation.call('index.commit');
            await operation.call('index.reload');
            results.innerHTML = `<div class="alert alert-success small">Successfully added ${escapeHtml(count)} document(s)</div>`;
        } catch (error) {
            results.innerHTML = `<div class="alert alert-danger small">Added ${escapeHtml(count)} document(s), but they are not yet searchable: ${escapeHtml(error.message)}</div>`;
        }
        dataChanged();
    }, waitingIn(results));
}

// The page on show; everything the browser displays is rendered from here.
const docBrowser = {
    opened: false,  // the operator asked for documents; from then on it follows the selection
    db: '',         // the database of the page on show, empty when none is
    offset: 0,
    limit: 20,
    total: 0,
    hits: [],
    fields: [],     // the fields a document can be deleted by
    field: '',      // the one chosen
    wantedOffset: 0,  // of the latest page asked for, so quick clicks keep moving
};
// Only the latest page asked for may write, as with the overview.
let docBrowserRequests = 0;
const offerBrowserRequest = requestCopies('doc-browser-copy', 'Copy the page request');

function lastPageOffset(total, limit) {
    return total > 0 ? Math.floor((total - 1) / limit) * limit : 0;
}

// One page from `offset`. A page past the end, as after deleting the last page's only
// document, gives way to the last page there is.
async function fetchDocumentPage(operation, offset, limit) {
    let body = '';
    const fetchAt = async (at) => {
        const result = await operation.call('search.query', { query: { type: 'all' }, limit, offset: at }, { sent: (sent) => { body = sent; } });
        const hits = result && Array.isArray(result.hits) ? result.hits : [];
        // Never fewer than the documents seen, whatever the count says.
        const total = Math.max(Number(result && result.total_hits) || 0, hits.length ? at + hits.length : 0);
        return { offset: at, total, hits };
    };
    let page = await fetchAt(offset);
    if (page.hits.length === 0 && offset > 0) {
        const last = lastPageOffset(page.total, limit);
        if (last < offset) page = await fetchAt(last);
    }
    return { ...page, body };
}

function renderDocPager() {
    const { db, offset, limit, total } = docBrowser;
    const focused = document.activeElement;
    const shown = db !== '';
    const moves = {
        'doc-page-first': shown && offset > 0,
        'doc-page-previous': shown && offset > 0,
        'doc-page-next': shown && offset + limit < total,
        'doc-page-last': shown && offset + limit < total,
    };
    for (const [id, usable] of Object.entries(moves)) {
        const button = document.getElementById(id);
        button.disabled = !usable;
        button.parentElement.classList.toggle('disabled', !usable);
    }
    const label = document.getElementById('doc-browser-page');
    if (!shown) {
        label.textContent = '';
    } else if (total === 0) {
        label.textContent = `${db}: no documents`;
    } else {
        const pages = Math.ceil(total / limit);
        label.textContent = `${db}: page ${Math.floor(offset / limit) + 1} of ${pages} (${total.toLocaleString()} document(s))`;
    }
    // A pager button that the new page disables would leave the keyboard nowhere.
    if (focused && focused.classList.contains('page-link') && focused.disabled) label.focus();
}

function renderDocFieldPicker() {
    const picker = document.getElementById('doc-browser-field');
    const { fields, field } = docBrowser;
    picker.replaceChildren(...(fields.length ? fields : ['']).map((name) => {
        const option = document.createElement('option');
        option.value = name;
        option.textContent = name || 'No str field';
        return option;
    }));
    picker.value = field;
    picker.disabled = fields.length === 0;
}

function browsedDoc(index) {
    const hit = docBrowser.hits[index];
    return hit ? hit.doc : undefined;
}

// As shown and copied: indented JSON.
function browsedDocText(index) {
    const doc = browsedDoc(index);
    return JSON.stringify(doc === undefined ? null : doc, null, 2);
}

// The view the browser shows its page in, and its table's sort and filter.
let browserView = 'json';
const browserTableState = newHitTableState();
const NO_BROWSER_FIELD = 'Edit and Delete need a stored, indexed str field to find a document by, and this schema has none.';

function renderDocList() {
    const { db, offset, hits, field } = docBrowser;
    const results = document.getElementById('doc-browser-results');
    if (hits.length === 0) {
        results.innerHTML = `<p class="text-muted small text-center mb-0">No documents in ${escapeHtml(db)}</p>`;
        return;
    }
    if (browserView === 'table') {
        results.replaceChildren(hitTable({
            db,
            hits,
            firstRank: offset + 1,
            terms: [],
            state: browserTableState,
            label: `Documents of ${db}`,
            what: 'documents on this page',
            rowName: (position) => `Open document ${position}`,
            editField: field,
            noEdit: NO_BROWSER_FIELD,
            deletable: true,
        }));
        return;
    }
    const items = hits.map((_, index) => {
        const position = offset + index + 1;
        const doc = browsedDoc(index);
        const value = deletionValue(doc, field);
        let remove = '';
        if (value !== null) {
            remove = `<button type="button" class="btn btn-outline-primary btn-sm" data-doc="${index}" data-action="edit" aria-label="Edit the document whose ${escapeHtml(field)} is ${escapeHtml(value)}"><i class="bi bi-pencil me-1" aria-hidden="true"></i>Edit</button>
                <button type="button" class="btn btn-outline-danger btn-sm" data-doc="${index}" data-action="delete" aria-label="Delete the document whose ${escapeHtml(field)} is ${escapeHtml(value)}"><i class="bi bi-trash me-1" aria-hidden="true"></i>Delete</button>`;
        } else if (field) {
            remove = `<span class="small">No ${escapeHtml(field)} to delete it by</span>`;
        }
        return `
            <li class="border rounded p-2 mb-2">
                <div class="d-flex flex-wrap justify-content-between align-items-center gap-2 mb-1">
                    <span class="small">#${position}</span>
                    <div class="d-flex align-items-center gap-2">
                        <button type="button" class="btn btn-outline-secondary btn-sm" data-doc="${index}" data-action="copy" aria-label="Copy document ${position}"><i class="bi bi-clipboard me-1" aria-hidden="true"></i>Copy</button>
                        ${remove}
                    </div>
                </div>
                ${documentHtml(doc === undefined ? null : doc, `document ${position}`, index)}
            </li>`;
    }).join('');
    const none = field ? '' : `<p class="small mb-2">${escapeHtml(NO_BROWSER_FIELD)}</p>`;
    results.innerHTML = `${none}<ol class="list-unstyled mb-0" aria-label="Documents of ${escapeHtml(db)}">${items}</ol>`;
}

function showDocBrowserNote(html) {
    document.getElementById('doc-browser-note').innerHTML = html;
}

// Loads the page of `db` at `offset` in one group, with the schema's fields when asked.
async function loadDocumentPage(db, offset, { withFields = false } = {}) {
    const results = document.getElementById('doc-browser-results');
    const limit = Number(document.getElementById('doc-browser-page-size').value);
    const request = ++docBrowserRequests;
    const isLatest = () => request === docBrowserRequests;
    docBrowser.wantedOffset = offset;
    showDocBrowserNote('');
    await runDbGroup('document browser', async (operation) => {
        // A later page asked for while this one waited: its own group shows it.
        if (!isLatest()) return;
        results.replaceChildren(operation.statusLine('Loading documents...'));
        try {
            let selection = '';
            await operation.call('db.select', { name: db }, { sent: (body) => { selection = body; } });
            let { fields } = docBrowser;
            if (withFields) {
                try {
                    const schema = await operation.call('schema.get');
                    rememberSchema(db, schema);
                    fields = identifyingFields(schema);
                } catch (error) {
                    fields = [];
                    showDocBrowserNote(`<p class="text-muted small mb-2">Could not load schema: ${escapeHtml(error.message)}</p>`);
                }
            }
            const page = await fetchDocumentPage(operation, offset, limit);
            if (!isLatest()) return;
            const field = fields.includes(docBrowser.field) ? docBrowser.field : (fields[0] || '');
            Object.assign(docBrowser, {
                db, offset: page.offset, limit, total: page.total, hits: page.hits, fields, field, wantedOffset: page.offset,
            });
            renderDocFieldPicker();
            renderDocPager();
            renderDocList();
            offerBrowserRequest(page.body, { db, body: selection });
        } catch (error) {
            if (!isLatest()) return;
            // Nothing of any database is on show now, so nothing can be paged or deleted.
            Object.assign(docBrowser, { db: '', hits: [], total: 0, offset: 0, wantedOffset: 0 });
            renderDocPager();
            results.innerHTML = `<div class="alert alert-danger small mb-0">Error: ${escapeHtml(error.message)}</div>`;
        }
    }, waitingIn(results));
}

// The Show Documents button: the selected database, at the page on show when it is the same.
function showDocuments(event) {
    const db = selectedDbForAction();
    if (!db) return;
    docBrowser.opened = true;
    whileBusy(event.currentTarget, () => loadDocumentPage(db, db === docBrowser.db ? docBrowser.offset : 0, { withFields: true }));
}

// Once opened, the browser shows the first page of each database selected.
function followSelectionInBrowser() {
    if (!docBrowser.opened) return;
    const db = pageState.selectedDb;
    if (db) {
        loadDocumentPage(db, 0, { withFields: true });
        return;
    }
    docBrowserRequests += 1;
    Object.assign(docBrowser, { db: '', hits: [], total: 0, offset: 0, wantedOffset: 0, fields: [], field: '' });
    renderDocPager();
    renderDocFieldPicker();
    showDocBrowserNote('');
    document.getElementById('doc-browser-results').innerHTML =
        '<p class="text-muted small text-center mb-0">Select a database to browse its documents</p>';
}

function turnDocumentPage(where) {
    const { db, limit, total, wantedOffset } = docBrowser;
    const last = lastPageOffset(total, limit);
    const targets = {
        first: 0,
        previous: Math.max(0, wantedOffset - limit),
        next: Math.min(last, wantedOffset + limit),
        last,
    };
    if (db) loadDocumentPage(db, targets[where]);
}

// Keeps the first document on show within the new page.
function changeDocPageSize() {
    const { db, offset } = docBrowser;
    if (!db) return;
    const limit = Number(document.getElementById('doc-browser-page-size').value);
    loadDocumentPage(db, Math.floor(offset / limit) * limit);
}

function changeDeletionField() {
    docBrowser.field = document.getElementById('doc-browser-field').value;
    renderDocList();
}

function copyBrowsedDocument(index, button) {
    const text = browsedDocText(index);
    const note = document.getElementById('doc-browser-note');
    const item = button.closest('li');
    const pre = item.querySelector('pre');
    copyToClipboard(text, note, () => {
        // The keyboard's copy takes what is shown: all of it.
        const whole = item.querySelector('[data-action=whole][aria-expanded=false]');
        if (whole) toggleWholeDocument(whole, browsedDoc(index) ?? null);
        selectContents(pre);
    }, 'the document');
}

// doc.delete removes every document whose field holds the value; the count afterwards
// tells whether it did.
async function deleteBrowsedDocument(index, button) {
    const { db, field, offset, limit } = docBrowser;
    const value = deletionValue(browsedDoc(index), field);
    if (value === null) return;
    if (!confirm(`Delete every document whose ${field} is "${value}" from database "${db}"?`)) {
        return;
    }
    const results = document.getElementById('doc-browser-results');
    const note = document.getElementById('doc-browser-note');
    const request = ++docBrowserRequests;
    const isLatest = () => request === docBrowserRequests;
    const which = `whose ${escapeHtml(field)} is "${escapeHtml(value)}"`;
    showDocBrowserNote('');
    await whileBusy(button, () => runDbGroup('document deletion', async (operation) => {
        results.replaceChildren(operation.statusLine('Deleting...'));
        let outcome = '';
        let deleted = false;
        try {
            let selection = '';
            await operation.call('db.select', { name: db }, { sent: (body) => { selection = body; } });
            await operation.call('doc.delete', { field, value });
            deleted = true;
            await operation.call('index.commit');
            await operation.call('index.reload');
            const counted = await operation.call('search.count', { query: { type: 'term', field, value } });
            const left = Number(counted && counted.count);
            outcome = left === 0
                ? `<div class="alert alert-success small mb-2">Deleted every document ${which}</div>`
                : `<div class="alert alert-danger small mb-2">The indexer accepted the deletion, but ${Number.isFinite(left) ? escapeHtml(left.toLocaleString()) : 'an unknown number of'} document(s) ${which} are still found</div>`;
            const page = await fetchDocumentPage(operation, offset, limit);
            if (isLatest()) {
                Object.assign(docBrowser, { offset: page.offset, total: page.total, hits: page.hits, wantedOffset: page.offset });
                offerBrowserRequest(page.body, { db, body: selection });
            }
        } catch (error) {
            outcome += `<div class="alert alert-danger small mb-2">Error: ${escapeHtml(error.message)}</div>`;
        }
        showDocBrowserNote(outcome);
        if (deleted) dataChanged();
        if (isLatest()) {
            renderDocPager();
            renderDocList();
        }
        // The Delete button is gone with its page: the keyboard continues at the outcome.
        if (document.activeElement === document.body) note.focus();
    }, waitingIn(results)));
}

// A document of the page on show in the document dialog; a save shows the page again.
function openBrowsedDocument(index, edit) {
    const { db, offset, field } = docBrowser;
    openDocumentDialog({
        doc: browsedDoc(index) ?? null,
        title: `Document ${offset + index + 1} of ${db}`,
        db,
        field,
        noEdit: field ? `No ${field} to find it by: Edit is not offered.` : NO_BROWSER_FIELD,
        changed: ({ ok, text }) => {
            loadDocumentPage(db, docBrowser.offset);
            showDocBrowserNote(ok ? `<div class="alert alert-success small mb-2">${escapeHtml(text)}</div>` : '');
        },
    }, { edit });
}

function initDocumentBrowser() {
    document.getElementById('doc-browser-show-btn').addEventListener('click', showDocuments);
    document.getElementById('doc-browser-page-size').addEventListener('change', changeDocPageSize);
    document.getElementById('doc-browser-field').addEventListener('change', changeDeletionField);
    for (const where of ['first', 'previous', 'next', 'last']) {
        document.getElementById(`doc-page-${where}`).addEventListener('click', () => turnDocumentPage(where));
    }
    document.getElementById('doc-browser-results').addEventListener('click', (event) => {
        const clicked = hitClicked(event);
        if (!clicked) return;
        const { action, index, button } = clicked;
        if (action === 'copy') copyBrowsedDocument(index, button);
        if (action === 'delete') deleteBrowsedDocument(index, button);
        if (action === 'whole') toggleWholeDocument(button, browsedDoc(index) ?? null);
        if (action === 'open' || action === 'edit') openBrowsedDocument(index, action === 'edit');
    });
    browserView = storedView('browser');
    document.getElementById(`doc-browser-view-${browserView}`).checked = true;
    for (const choice of document.querySelectorAll('[name=doc-browser-view]')) {
        choice.addEventListener('change', (event) => {
            browserView = event.target.value;
            storeView('browser', browserView);
            if (docBrowser.db) renderDocList();
        });
    }
}
