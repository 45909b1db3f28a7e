// Everything that runs at load, in its order; the other files only declare. The scripts run at
// the end of the body, so the markup is all there; the two handlers below run one after the
// other when the document has been read.

/* global initAddress, initApiPane, initCompare, initConsoleHistory, initDocumentBrowser, initDocumentDialog,
   initExport, initImport, initPerfPane, initQueryHistory, initQueryPane, initRequestConsole, loadDatabases,
   onDatabaseChange, onPageKey, pageState, readPageMarkup, refreshStats, updateServerStatus, viewFromHash */

// First the indexer: its status, the database list and the statistics, started together and in
// this order, so that their requests carry the ids 1, 2 and 3; then their polls.
document.addEventListener('DOMContentLoaded', () => {
    updateServerStatus();
    loadDatabases(true);
    refreshStats();
    setInterval(updateServerStatus, 5000);
    setInterval(refreshStats, 5000);
});

// Then the page, before any reply can arrive: the list's auto-selection fires its change event
// only once db.list has answered, so the selector's handler is always there by then.
document.addEventListener('DOMContentLoaded', () => {
    readPageMarkup();
    // Until the first list, the database and the query that the location names.
    pageState.view = viewFromHash(location.hash);
    // The one change handler: the overview, the document browser and the address, in that order.
    document.getElementById('db-selector').addEventListener('change', onDatabaseChange);
    initApiPane();
    initDocumentDialog();
    initDocumentBrowser();
    initRequestConsole();
    initQueryPane();
    initQueryHistory();
    initExport();
    initCompare();
    initImport();
    initConsoleHistory();
    initPerfPane();
    document.addEventListener('keydown', onPageKey);
    // Last, the tab and the query the location names.
    initAddress();
});
