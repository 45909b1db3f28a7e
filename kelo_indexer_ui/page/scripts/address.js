// The address: the tab, the database and the query shown, mirrored in the location's hash, so that
// a reload or a copied link opens the same view and Back and Forward retrace the operator's steps.

const TABS = [...document.querySelectorAll('.nav-tabs [data-bs-toggle="tab"]')]
    .map((button) => button.getAttribute('aria-controls').replace(/^tab-/, ''));
const START_TAB = TABS[0];
const START_LIMIT = Number(document.getElementById('query-limit').defaultValue);

// A query in the hash counts only when each of its parts is one the form could have sent.
function queryFromHash(params) {
    const type = params.get('type');
    const limitText = params.get('limit') ?? String(START_LIMIT);
    const offsetText = params.get('offset') ?? '0';
    const whole = /^\d+$/;
    if (!QUERY_TYPES.includes(type) || !(limitText === '' || whole.test(limitText)) || !whole.test(offsetText)) {
        return null;
    }
    const limit = limitText === '' ? null : Number(limitText);
    const offset = Number(offsetText);
    if ((limit !== null && !isQueryLimit(limit)) || !Number.isSafeInteger(offset)) return null;
    return { type, field: params.get('field') ?? '', value: params.get('value') ?? '', limit, offset };
}

function viewFromHash(hash) {
    const params = new URLSearchParams(hash.replace(/^#/, ''));
    const tab = params.get('tab');
    return {
        tab: TABS.includes(tab) ? tab : START_TAB,
        db: params.get('db') ?? '',
        query: queryFromHash(params),
    };
}

// No document ever goes into the hash: only what names the view.
function viewToHash({ tab, db, query }) {
    const params = new URLSearchParams();
    if (tab !== START_TAB) params.set('tab', tab);
    if (db) params.set('db', db);
    if (query) {
        params.set('type', query.type);
        if (query.field) params.set('field', query.field);
        if (query.value) params.set('value', query.value);
        params.set('limit', query.limit === null ? '' : String(query.limit));
        if (query.offset) params.set('offset', String(query.offset));
    }
    const text = params.toString();
    return text ? `#${text}` : location.pathname + location.search;
}

// Until the database list has come, `db` and `query` are those the location named.
let view = viewFromHash(location.hash);

// The operator's steps become history entries, so Back and Forward retrace them; what the
// page settles on its own replaces the entry it is on.
function updateView(changes, { replace = false } = {}) {
    const before = viewToHash(view);
    view = { ...view, ...changes };
    const after = viewToHash(view);
    if (after === before) return;
    if (replace) history.replaceState(null, '', after);
    else history.pushState(null, '', after);
}

const startupChoice = (names) => (names.includes('demo') ? 'demo' : names[0]);

function selectDatabase(db) {
    const selector = document.getElementById('db-selector');
    selector.value = db;
    selector.dispatchEvent(new Event('change'));
}

function showTab(tab) {
    const button = document.getElementById(`tab-${tab}-btn`);
    if (!button.classList.contains('active')) bootstrap.Tab.getOrCreateInstance(button).show();
}

// The first list: the database the location names if it is still there, and its query,
// which runs again so that an opened link shows what its sender saw. Otherwise the usual
// start-up choice, and the query stays in the form only: it was not made for that database.
function selectAtStartup(names) {
    const named = names.includes(view.db);
    const db = named ? view.db : startupChoice(names);
    updateView({ db, query: named ? view.query : null }, { replace: true });
    selectDatabase(db);
    if (view.query) runQuery(db, view.query);
}

// A list may have dropped the selected database, leaving the placeholder without a change
// event; or, with no database at all, never selected the one the location named.
function databasesShown() {
    if (document.getElementById('db-selector').value !== view.db) selectionChanged({ replace: true });
}

function selectionChanged({ replace = false } = {}) {
    const db = document.getElementById('db-selector').value;
    // The names of the database before; the overview brings the new one's.
    document.getElementById('query-field-names').replaceChildren();
    // The results shown are the last database's: they do not belong to this view.
    if (db !== view.db) updateView({ db, query: null }, { replace });
    showQueryHistory();
}

// Back, Forward, or a hash edited by hand (which browsers announce the same way). Before
// the first list the start-up selection takes it from `view`; after it, a database that
// has gone gives way to the start-up choice.
function showLocation() {
    const target = viewFromHash(location.hash);
    const selector = document.getElementById('db-selector');
    const names = [...selector.options].map((option) => option.value).filter(Boolean);
    if (databasesListed && !names.includes(target.db)) {
        // No query runs without the database it was made for.
        if (target.db) target.db = startupChoice(names) || '';
        target.query = null;
    }
    const shownQuery = view.query;
    const selectionMoves = databasesListed && target.db !== selector.value;
    updateView(target, { replace: true });
    showTab(target.tab);
    if (target.query) showQueryInForm(target.query);
    if (selectionMoves) selectDatabase(target.db);
    if (!databasesListed) return;
    if (target.query && (selectionMoves || !sameQuery(target.query, shownQuery))) {
        runQuery(target.db, target.query);
    } else if (!target.query) {
        document.getElementById('query-results').innerHTML =
            '<p class="text-muted small text-center">Results will appear here</p>';
    }
}
