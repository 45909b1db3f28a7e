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
