// The address: the tab, the database and the query shown, mirrored in the location's hash, so that
// a reload or a copied link opens the same view and Back and Forward retrace the operator's steps.

/* global isQueryLimit, pageMarkup, pageState, runQuery, sameQuery, showQueryHistory,
   showQueryInForm, tabOf */
/* exported databasesShown, initAddress, selectAtStartup */

// A query in the hash counts only when each of its parts is one the form could have sent.
function queryFromHash(params) {
    const type = params.get('type');
    const limitText = params.get('limit') ?? String(pageMarkup.startLimit);
    const offsetText = params.get('offset') ?? '0';
    const whole = /^\d+$/;
    if (!pageMarkup.queryTypes.includes(type) || !(limitText === '' || whole.test(limitText)) || !whole.test(offsetText)) {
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
        tab: pageMarkup.tabs.includes(tab) ? tab : pageMarkup.tabs[0],
        db: params.get('db') ?? '',
        query: queryFromHash(params),
    };
}

// No document ever goes into the hash: only what names the view.
function viewToHash({ tab, db, query }) {
    const params = new URLSearchParams();
    if (tab !== pageMarkup.tabs[0]) params.set('tab', tab);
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

// The operator's steps become history entries, so Back and Forward retrace them; what the
// page settles on its own replaces the entry it is on.
function updateView(changes, { replace = false } = {}) {
    const before = viewToHash(pageState.view);
    pageState.view = { ...pageState.view, ...changes };
    const after = viewToHash(pageState.view);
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
    const named = names.includes(pageState.view.db);
    const db = named ? pageState.view.db : startupChoice(names);
    updateView({ db, query: named ? pageState.view.query : null }, { replace: true });
    selectDatabase(db);
    if (pageState.view.query) runQuery(db, pageState.view.query);
}

// A list may have dropped the selected database, leaving the placeholder without a change
// event; or, with no database at all, never selected the one the location named.
function databasesShown() {
    if (pageState.selectedDb !== pageState.view.db) selectionChanged({ replace: true });
}

function selectionChanged({ replace = false } = {}) {
    const db = pageState.selectedDb;
    // The names of the database before; the overview brings the new one's.
    document.getElementById('query-field-names').replaceChildren();
    // The results shown are the last database's: they do not belong to this view.
    if (db !== pageState.view.db) updateView({ db, query: null }, { replace });
    showQueryHistory();
}

// Back, Forward, or a hash edited by hand (which browsers announce the same way). Before
// the first list the start-up selection takes it from the view; after it, a database that
// has gone gives way to the start-up choice.
function showLocation() {
    const target = viewFromHash(location.hash);
    const listed = pageState.databases !== null;
    // As the selector's options hold them.
    const names = (pageState.databases || []).map((db) => String(db.name)).filter(Boolean);
    if (listed && !names.includes(target.db)) {
        // No query runs without the database it was made for.
        if (target.db) target.db = startupChoice(names) || '';
        target.query = null;
    }
    const shownQuery = pageState.view.query;
    const selectionMoves = listed && target.db !== pageState.selectedDb;
    updateView(target, { replace: true });
    showTab(target.tab);
    if (target.query) showQueryInForm(target.query);
    if (selectionMoves) selectDatabase(target.db);
    if (!listed) return;
    if (target.query && (selectionMoves || !sameQuery(target.query, shownQuery))) {
        runQuery(target.db, target.query);
    } else if (!target.query) {
        document.getElementById('query-results').innerHTML =
            '<p class="text-muted small text-center">Results will appear here</p>';
    }
}

// At start-up, once the view is read from the location: the address follows the tabs and the
// history, and the page opens on the tab and with the query the location names.
function initAddress() {
    for (const button of document.querySelectorAll('.nav-tabs [data-bs-toggle="tab"]')) {
        const tab = tabOf(button);
        button.addEventListener('shown.bs.tab', () => updateView({ tab }));
    }
    window.addEventListener('popstate', showLocation);
    history.replaceState(null, '', viewToHash(pageState.view));
    showTab(pageState.view.tab);
    if (pageState.view.query) showQueryInForm(pageState.view.query);
}
