// The page-wide state, and what the markup fixes that the state is checked against.

/* exported pageState, readPageMarkup, selectedDbForAction */

// The page-wide state, in one place. Every concern reads it here and renders from it; none reads
// it back from the markup. Beside each member, what changes it.
const pageState = {
    // The databases of the last db.list reply, in its order; null until one has come
    // (loadDatabases).
    databases: null,
    // The database chosen in the sidebar's selector, '' for none (onDatabaseChange; loadDatabases
    // when a list no longer holds it).
    selectedDb: '',
    // Whether the last status check reached the indexer; null until the first has answered
    // (updateServerStatus).
    indexerOnline: null,
    // The fields of the selected database's schema as the page last read it, with the database
    // they belong to (rememberSchema in schema.js, from the overview and the document browser).
    schema: { db: '', fields: [] },
    // What the address names: the tab, the database and the query shown. Until the first list,
    // the database and the query are those the location named (address.js).
    view: { tab: '', db: '', query: null },
};

// The selected database for an action that needs one; '' after telling the operator to select one.
function selectedDbForAction() {
    if (!pageState.selectedDb) alert('Please select a database');
    return pageState.selectedDb;
}

// What the markup fixes and the state's checks go by, read from it once at start-up: the tabs in
// their order, by the names the address gives them, and the Query pane's types and limit.
const pageMarkup = {
    tabs: [],
    queryTypes: [],
    startLimit: null,
    maxQueryLimit: null,
};

// A tab's name in the address: "query" for the button of the pane tab-query.
const tabOf = (button) => button.getAttribute('aria-controls').replace(/^tab-/, '');

function readPageMarkup() {
    pageMarkup.tabs = [...document.querySelectorAll('.nav-tabs [data-bs-toggle="tab"]')].map(tabOf);
    pageMarkup.queryTypes = [...document.getElementById('query-type').options].map((option) => option.value);
    const limit = document.getElementById('query-limit');
    pageMarkup.startLimit = Number(limit.defaultValue);
    pageMarkup.maxQueryLimit = Number(limit.max);
}
