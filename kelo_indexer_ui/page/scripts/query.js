// The Query pane: the form's query, its results and their pages, the field names offered, and
// Count Only.

/* global ON_MAC, documentHtml, escapeHtml, highlightTerms, hitClicked, hitTable, identifyingFields,
   isRunShortcut, knownFields, newHitTableState, openDocumentDialog, pageMarkup, pageState, rememberQuery,
   requestCopies, runDbGroup, selectedDbForAction, storeView, storedView, toggleWholeDocument, updateView, waitingIn, whileBusy */
/* exported executeQuery, initQueryPane, isQueryLimit, offerFieldNames, sameQuery, showQueryInForm
   */

const isQueryLimit = (limit) => Number.isSafeInteger(limit) && limit >= 1 && limit <= pageMarkup.maxQueryLimit;

async function executeQuery(event) {
    event.preventDefault();
    const db = selectedDbForAction();
    if (!db) return;
    const shown = { ...queryFromForm(), offset: 0 };
    document.getElementById('query-note').replaceChildren();
    await whileBusy(event.currentTarget.querySelector('[type=submit]'), () => runQuery(db, shown));
}

// The runs queued or running, so that the same query asked for again joins its run.
const pendingQueries = [];

// Runs `shown` (the form's query with an offset) on `db` and makes it the view's query.
function runQuery(db, shown) {
    updateView({ query: shown });
    const pending = pendingQueries.find((p) => p.db === db && sameQuery(p.shown, shown));
    if (pending) return pending.run;
    const entry = { db, shown, run: queryGroup(db, shown) };
    pendingQueries.push(entry);
    entry.run.finally(() => pendingQueries.splice(pendingQueries.indexOf(entry), 1));
    return entry.run;
}

async function queryGroup(db, shown) {
    const results = document.getElementById('query-results');
    // The count shown was of the query before.
    const count = document.getElementById('query-count');
    count.replaceChildren();
    count.classList.add('d-none');
    await runDbGroup('query', async (operation) => {
        results.replaceChildren(operation.statusLine('Running the query...'));
        try {
            let selection = '';
            await operation.call('db.select', { name: db }, { sent: (body) => { selection = body; } });
            const result = await operation.call('search.query', searchParams(shown), {
                sent: (body) => offerQueryRequest(body, { db, body: selection }),
            });
            queryOnShow = { db, shown };
            displayQueryResults(result);
            showQueryPager(db, shown, result);
            rememberQuery(db, shown);
        } catch (error) {
            queryOnShow = null;
            results.innerHTML = `<div class="alert alert-danger small">Error: ${escapeHtml(error.message)}</div>`;
        }
    }, waitingIn(results));
}

// The hits shown, for their buttons; the database and the query they came from; and the view
// they are shown in, with the table's sort and filter.
let shownHits = [];
let queryOnShow = null;
let queryView = 'json';
const queryTableState = newHitTableState();

function displayQueryResults(result) {
    const results = document.getElementById('query-results');
    shownHits = [];
    if (!result || result.total_hits === 0) {
        results.innerHTML = '<p class="text-muted small text-center">No results found</p>';
        return;
    }
    shownHits = Array.isArray(result.hits) ? result.hits : [];
    results.innerHTML = `
        <div class="alert alert-info small mb-3">Found ${escapeHtml(result.total_hits)} document(s) in ${escapeHtml(result.took_ms)}ms</div>
        <div class="query-hits"></div>`;
    renderQueryHits();
}

// The hits on show in the view chosen: the table, or a JSON block per hit.
function renderQueryHits() {
    const box = document.querySelector('#query-results .query-hits');
    if (!box) return;
    if (queryView === 'table' && queryOnShow) {
        box.replaceChildren(hitTable({
            ...queryEditing(queryOnShow.db),
            db: queryOnShow.db,
            hits: shownHits,
            firstRank: queryOnShow.shown.offset + 1,
            terms: highlightTerms(queryOnShow.shown),
            state: queryTableState,
            label: 'Query results',
            what: 'hits on show',
            rowName: (rank) => `Open hit ${rank}`,
            deletable: false,
        }));
        return;
    }
    const rows = shownHits.map((hit, index) => `
        <tr>
            <td><code class="text-info">${escapeHtml(Number(hit.score).toFixed(4))}</code></td>
            <td><small>${documentHtml(hit && hit.doc, `result ${index + 1}`, index)}</small></td>
        </tr>`).join('');
    box.innerHTML = `
        <div class="table-responsive" tabindex="0" role="region" aria-label="Query results">
            <table class="table table-sm table-hover query-results-table">
                <thead><tr><th>Score</th><th>Document</th></tr></thead>
                <tbody>${rows}</tbody>
            </table>
        </div>`;
}

// The field a hit of `db` is edited by, the schema's first that names a document, or why there is
// none.
function queryEditing(db) {
    const fields = knownFields(db);
    const [editField = ''] = identifyingFields({ fields });
    const noEdit = fields
        ? 'Edit is not offered: no stored, indexed str field of the schema names a document.'
        : 'Edit is not offered: the page could not read the schema of the database.';
    return { editField, noEdit };
}

// A hit of the query on show in the document dialog; a save runs the query again.
function openQueryHit(index, edit) {
    const { db, shown } = queryOnShow;
    const { editField, noEdit } = queryEditing(db);
    const hit = shownHits[index];
    openDocumentDialog({
        doc: hit && hit.doc !== undefined ? hit.doc : null,
        title: `Hit ${shown.offset + index + 1} in ${db}`,
        db,
        field: editField,
        noEdit,
        changed: ({ ok, text }) => {
            const note = document.getElementById('query-note');
            note.innerHTML = ok ? `<div class="alert alert-success small mb-0">${escapeHtml(text)}</div>` : '';
            runQuery(db, shown);
        },
    }, { edit });
}

function chooseQueryView(event) {
    queryView = event.target.value;
    storeView('query', queryView);
    renderQueryHits();
}

// The field and the value untrimmed; the limit a whole number, or null for an empty field.
function queryFromForm() {
    const limit = parseInt(document.getElementById('query-limit').value, 10);
    return {
        type: document.getElementById('query-type').value,
        field: document.getElementById('query-field').value,
        value: document.getElementById('query-value').value,
        limit: Number.isNaN(limit) ? null : limit,
    };
}

function showQueryInForm({ type, field, value, limit }) {
    document.getElementById('query-type').value = type;
    document.getElementById('query-field').value = field;
    document.getElementById('query-value').value = value;
    document.getElementById('query-limit').value = limit === null ? '' : String(limit);
}

// The query member of a request: the field and the value only when typed.
function queryObject({ type, field, value }) {
    const query = { type };
    if (field) query.field = field;
    if (value) query.value = value;
    return query;
}

// Only a paged query carries an offset, so an unpaged one is sent as it always was.
function searchParams(shown) {
    const params = { query: queryObject(shown), limit: shown.limit };
    if (shown.offset) params.offset = shown.offset;
    return params;
}

const sameEntry = (a, b) => a.type === b.type && a.field === b.field && a.value === b.value && a.limit === b.limit;
const sameQuery = (a, b) => Boolean(a && b) && sameEntry(a, b) && a.offset === b.offset;

function pageButton(label, offset, turn) {
    const item = document.createElement('li');
    item.className = offset === null ? 'page-item disabled' : 'page-item';
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'page-link';
    button.disabled = offset === null;
    button.innerHTML = `${label}<span class="visually-hidden"> page</span>`;
    button.addEventListener('click', () => turn(offset, button.textContent));
    item.append(button);
    return item;
}

// Previous and Next under the results, by the query's own limit; without one there is no
// page size to step by.
function showQueryPager(db, shown, result) {
    const size = shown.limit;
    const total = (result && Number(result.total_hits)) || 0;
    if (size === null || (total === 0 && shown.offset === 0)) return;
    const hits = result && Array.isArray(result.hits) ? result.hits.length : 0;
    // From past the end, Previous goes to the last page.
    const lastPage = Math.max(0, Math.floor((total - 1) / size) * size);
    const previous = shown.offset > 0 ? Math.max(0, Math.min(shown.offset - size, lastPage)) : null;
    const next = shown.offset + size < total ? shown.offset + size : null;

    const pager = document.createElement('nav');
    pager.className = 'd-flex align-items-center gap-3 mt-2';
    pager.setAttribute('aria-label', 'Query result pages');
    const list = document.createElement('ul');
    list.className = 'pagination pagination-sm mb-0';
    const turn = async (offset, label) => {
        for (const button of list.querySelectorAll('button')) button.disabled = true;
        await runQuery(db, { ...shown, offset });
        focusPagerButton(label);
    };
    list.append(pageButton('Previous', previous, turn), pageButton('Next', next, turn));
    const range = document.createElement('span');
    range.className = 'small';
    range.textContent = hits > 0
        ? `Results ${shown.offset + 1}–${shown.offset + hits} of ${total}`
        : `No results past ${shown.offset} (${total} in all)`;
    pager.append(list, range);
    document.getElementById('query-results').append(pager);
}

// The buttons went with their page; whoever turned it from the keyboard goes on from the new ones.
function focusPagerButton(label) {
    if (document.activeElement !== document.body) return;
    const buttons = [...document.querySelectorAll('#query-results nav button:not(:disabled)')];
    const button = buttons.find((b) => b.textContent === label) || buttons[0];
    if (button) button.focus();
}

// The field input offers the field names of the selected database's schema, as the overview
// loads it: schemas do not change, so a new selection is the one time to refresh them.
function offerFieldNames(db, fields) {
    if (db !== pageState.selectedDb || !Array.isArray(fields)) return;
    const options = fields.filter((field) => field && typeof field.name === 'string' && field.name)
        .map((field) => {
            const option = document.createElement('option');
            option.value = field.name;
            const type = field.type || field.field_type;
            if (type) option.label = String(type);
            return option;
        });
    document.getElementById('query-field-names').replaceChildren(...options);
}

function countQuery() {
    const db = selectedDbForAction();
    if (!db) return undefined;
    const query = queryObject(queryFromForm());
    const box = document.getElementById('query-count');
    return whileBusy(document.getElementById('query-count-btn'), () => runDbGroup('count', async (operation) => {
        box.replaceChildren(operation.statusLine('Counting...'));
        box.classList.remove('d-none');
        try {
            await operation.call('db.select', { name: db });
            const result = await operation.call('search.count', { query });
            const count = result && result.count;
            if (!Number.isSafeInteger(count) || count < 0) {
                throw new Error('the indexer sent no count');
            }
            box.innerHTML = `<div class="alert alert-info small mb-0"><strong>${escapeHtml(count)}</strong> document(s) match <code>${escapeHtml(JSON.stringify(query))}</code></div>`;
        } catch (error) {
            box.innerHTML = `<div class="alert alert-danger small mb-0">Error: ${escapeHtml(error.message)}</div>`;
        }
    }, waitingIn(box)));
}

function onQueryFormKey(event) {
    if (!isRunShortcut(event)) return;
    // Some browsers submit on a modified Enter in a text field as well.
    event.preventDefault();
    event.currentTarget.requestSubmit();
}

const offerQueryRequest = requestCopies('query-copy', 'Copy the query request');

function initQueryPane() {
    document.getElementById('query-count-btn').addEventListener('click', countQuery);
    document.getElementById('query-results').addEventListener('click', (event) => {
        const clicked = hitClicked(event);
        if (!clicked) return;
        if (clicked.action === 'whole') toggleWholeDocument(clicked.button, shownHits[clicked.index].doc);
        if (clicked.action === 'open' || clicked.action === 'edit') openQueryHit(clicked.index, clicked.action === 'edit');
    });
    queryView = storedView('query');
    document.getElementById(`query-view-${queryView}`).checked = true;
    for (const choice of document.querySelectorAll('[name=query-view]')) choice.addEventListener('change', chooseQueryView);
    document.getElementById('query-type').form.addEventListener('keydown', onQueryFormKey);
    if (ON_MAC) document.getElementById('query-run-key').textContent = 'Cmd';
}
