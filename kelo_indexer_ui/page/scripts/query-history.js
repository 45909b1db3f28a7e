// The Query pane's recent queries: the last queries of each database and indexer, kept in this
// browser.

/* global RPC_ENDPOINT, isQueryLimit, pageMarkup, pageState, queryObject, sameEntry, showQueryInForm
   */
/* exported initQueryHistory, rememberQuery */

const HISTORY_SIZE = 20;
const historyKey = (db) => `kelo_indexer_ui.query_history ${JSON.stringify([RPC_ENDPOINT, db])}`;

// Storage is outside input: other pages of this origin, or other versions of this one, may
// have written anything under the key.
const isStoredQuery = (entry) => entry !== null && typeof entry === 'object'
    && pageMarkup.queryTypes.includes(entry.type) && typeof entry.field === 'string'
    && typeof entry.value === 'string' && (entry.limit === null || isQueryLimit(entry.limit));

function storedQueries(db) {
    let stored;
    try {
        stored = JSON.parse(localStorage.getItem(historyKey(db)));
    } catch {
        return [];  // not JSON, or no storage at all
    }
    if (!Array.isArray(stored)) return [];
    return stored.filter(isStoredQuery).slice(0, HISTORY_SIZE)
        .map(({ type, field, value, limit }) => ({ type, field, value, limit }));
}

function storeQueries(db, entries) {
    try {
        if (entries.length) localStorage.setItem(historyKey(db), JSON.stringify(entries));
        else localStorage.removeItem(historyKey(db));
    } catch {
        // Storage full or switched off: the history is a convenience, the query ran.
    }
}

// Newest first; running a query again moves it to the top. The offset is left out: an entry
// runs from the first page.
function rememberQuery(db, { type, field, value, limit }) {
    const entry = { type, field, value, limit };
    const others = storedQueries(db).filter((e) => !sameEntry(e, entry));
    storeQueries(db, [entry, ...others].slice(0, HISTORY_SIZE));
    showQueryHistory();
}

function describeQuery(entry) {
    const query = JSON.stringify(queryObject(entry));
    return entry.limit === null ? query : `${query} · limit ${entry.limit}`;
}

function showQueryHistory() {
    const db = pageState.selectedDb;
    const entries = db ? storedQueries(db) : [];
    const form = document.getElementById('query-type').form;
    document.getElementById('query-history-list').replaceChildren(...entries.map((entry) => {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'list-group-item list-group-item-action font-monospace small text-truncate';
        button.textContent = describeQuery(entry);
        button.title = button.textContent;
        button.addEventListener('click', () => {
            showQueryInForm(entry);
            form.requestSubmit();
        });
        return button;
    }));
    document.getElementById('query-history').classList.toggle('d-none', entries.length === 0);
}

function clearQueryHistory() {
    storeQueries(pageState.selectedDb, []);
    showQueryHistory();
    // The button went with the list.
    document.getElementById('query-value').focus();
}

function initQueryHistory() {
    document.getElementById('query-history-clear-btn').addEventListener('click', clearQueryHistory);
    // Another tab of this browser ran or cleared a query.
    window.addEventListener('storage', showQueryHistory);
}
