// Everything that runs at load, in its order.

document.addEventListener('DOMContentLoaded', () => {
    updateServerStatus();
    loadDatabases(true);
    refreshStats();
    setInterval(updateServerStatus, 5000);
    setInterval(refreshStats, 5000);
});

document.addEventListener('DOMContentLoaded', () => {
    document.getElementById('db-selector').addEventListener('change', onDatabaseChange);
    document.getElementById('rpc-endpoint').value = RPC_ENDPOINT;
});

// The operator's tools, after the page's own handlers: the browser follows a selection
// once the overview has queued its group.
document.addEventListener('DOMContentLoaded', () => {
    initDocumentBrowser();
    initRequestConsole();
});

document.addEventListener('DOMContentLoaded', () => {
    // After the overview's own handler, so a selection's overview is queued before its query.
    document.getElementById('db-selector').addEventListener('change', () => selectionChanged());
    for (const button of document.querySelectorAll('.nav-tabs [data-bs-toggle="tab"]')) {
        const tab = button.getAttribute('aria-controls').replace(/^tab-/, '');
        button.addEventListener('shown.bs.tab', () => updateView({ tab }));
    }
    window.addEventListener('popstate', showLocation);
    // Another tab of this browser ran or cleared a query.
    window.addEventListener('storage', showQueryHistory);
    document.getElementById('query-type').form.addEventListener('keydown', onQueryFormKey);
    document.addEventListener('keydown', onPageKey);
    if (ON_MAC) document.getElementById('query-run-key').textContent = 'Cmd';

    history.replaceState(null, '', viewToHash(view));
    showTab(view.tab);
    if (view.query) showQueryInForm(view.query);
});
