// The navbar's status indicator and the sidebar: the server's statistics, the database list, and
// creating and deleting a database.

/* global databasesShown, escapeHtml, followSelectionInBrowser, formatUptime, pageState,
   recordTotalDocs, rpcCall, selectAtStartup, selectedDbForAction, selectionChanged, setUsable, showDatabaseOverview,
   showOverviewPlaceholder, whileBusy */
/* exported createDatabase, dataChanged, deleteDatabase, onDatabaseChange, refreshSidebar,
   updateServerStatus */

async function updateServerStatus() {
    const status = document.getElementById('server-status');
    const dot = document.getElementById('status-dot');
    try {
        const result = await rpcCall('server.ping');
        const version = result && result.version ? ` v${escapeHtml(result.version)}` : '';
        status.innerHTML = `<span class="status-online">Online${version}</span>`;
        dot.style.backgroundColor = 'var(--status-ok)';
        dot.style.animation = 'cs-pulse 2s infinite';
        const cameBack = pageState.indexerOnline === false;
        pageState.indexerOnline = true;
        // The list that failed while the indexer was away is not polled: fetch it now.
        if (cameBack) reloadDatabases();
    } catch {
        pageState.indexerOnline = false;
        status.innerHTML = '<span class="status-offline">Offline</span>';
        dot.style.backgroundColor = 'var(--status-error)';
        dot.style.animation = 'none';
    }
}

async function loadDatabases(autoSelect = false) {
    try {
        const result = await rpcCall('db.list');
        const databases = result && Array.isArray(result.databases) ? result.databases : [];
        pageState.databases = databases;
        const previous = pageState.selectedDb;
        // Still listed, the selection stays without announcing a change; gone, it goes as quietly.
        const kept = previous !== '' && databases.some((db) => db.name === previous);
        if (!kept) pageState.selectedDb = '';
        renderDatabaseSelector();
        if (!kept && autoSelect && databases.length > 0) {
            selectAtStartup(databases.map((db) => db.name));
        }
        databasesShown();
    } catch (error) {
        console.error('Error loading databases:', error);
    }
}

function renderDatabaseSelector() {
    const selector = document.getElementById('db-selector');
    selector.innerHTML = '<option value="">-- Select Database --</option>';
    for (const db of pageState.databases) {
        const option = document.createElement('option');
        option.value = db.name;
        option.textContent = `${db.name} (${db.doc_count} docs)`;
        selector.appendChild(option);
    }
    selector.value = pageState.selectedDb;
}

// Until a list has arrived, a reload selects as the start-up would.
function reloadDatabases() {
    return loadDatabases(pageState.databases === null);
}

// The selector's one change handler, for the operator's choice and the start-up's alike. Each pane
// that acts on the selection queues its db.select group in the order called here, and the Query
// pane's work comes after: so the order below is the order in which the indexer sees them.
function onDatabaseChange(event) {
    const db = event.currentTarget.value;
    pageState.selectedDb = db;
    setUsable(document.getElementById('deleteDbBtn'), Boolean(db));
    // 1. The overview of the database chosen, or its placeholder: its group goes first.
    showDatabaseOverview(db);
    // 2. The document browser, once opened, shows the first page of it: its group goes second.
    followSelectionInBrowser();
    // 3. The address names the new database, and the Query pane offers its field names and
    //    recent queries.
    selectionChanged();
}

// The Refresh button: the counts, and the list the counts belong to.
function refreshSidebar() {
    return whileBusy(document.getElementById('refresh-btn'), () => Promise.all([refreshStats(), reloadDatabases()]));
}

// After the page has changed data in the indexer: the selector's counts and the statistics.
function dataChanged() {
    loadDatabases();
    refreshStats();
}

async function refreshStats() {
    try {
        const stats = await rpcCall('server.stats');
        document.getElementById('uptime').textContent = formatUptime(stats.uptime_secs);
        document.getElementById('db-count').textContent = stats.databases;
        document.getElementById('total-docs').textContent = stats.total_docs;
        recordTotalDocs(stats.total_docs);
    } catch (error) {
        console.error('Error refreshing stats:', error);
    }
}

function showCreateError(message) {
    const box = document.getElementById('create-db-error');
    box.className = 'alert alert-danger small';
    box.textContent = message;
}

function createDatabase(event) {
    event.preventDefault();
    return whileBusy(event.currentTarget.querySelector('[type=submit]'), submitNewDatabase);
}

async function submitNewDatabase() {
    document.getElementById('create-db-error').className = 'd-none';
    const nameInput = document.getElementById('db-name');
    const name = nameInput.value.trim();
    const schemaText = document.getElementById('db-schema').value.trim();
    // The required attribute lets a name of spaces through.
    if (!name) {
        showCreateError('Please enter a database name.');
        return;
    }
    let schema;
    try {
        schema = JSON.parse(schemaText);
    } catch (error) {
        showCreateError('Invalid JSON in schema: ' + error.message);
        return;
    }
    try {
        await rpcCall('db.create', { name, schema });
        dataChanged();
        bootstrap.Modal.getOrCreateInstance(document.getElementById('createDbModal')).hide();
        nameInput.value = '';
    } catch (error) {
        showCreateError('Error: ' + error.message);
    }
}

function deleteDatabase() {
    return whileBusy(document.getElementById('deleteDbBtn'), deleteSelectedDatabase);
}

async function deleteSelectedDatabase() {
    const db = selectedDbForAction();
    if (!db) return;
    if (!confirm(`Are you sure you want to delete database "${db}"?`)) {
        return;
    }
    try {
        await rpcCall('db.delete', { name: db });
        alert('Database deleted successfully');
        dataChanged();
        showOverviewPlaceholder();
    } catch (error) {
        alert('Error deleting database: ' + error.message);
    }
}
