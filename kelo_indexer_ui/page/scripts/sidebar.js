// The navbar's status indicator and the sidebar: the server's statistics, the database list, and
// creating and deleting a database.

// Unknown (null) until the first check answers.
let indexerOnline = null;

async function updateServerStatus() {
    const status = document.getElementById('server-status');
    const dot = document.getElementById('status-dot');
    try {
        const result = await rpcCall('server.ping');
        const version = result && result.version ? ` v${escapeHtml(result.version)}` : '';
        status.innerHTML = `<span style="color: var(--status-ok)">Online${version}</span>`;
        dot.style.backgroundColor = 'var(--status-ok)';
        dot.style.animation = 'cs-pulse 2s infinite';
        const cameBack = indexerOnline === false;
        indexerOnline = true;
        // The list that failed while the indexer was away is not polled: fetch it now.
        if (cameBack) reloadDatabases();
    } catch (error) {
        indexerOnline = false;
        status.innerHTML = '<span style="color: var(--status-error)">Offline</span>';
        dot.style.backgroundColor = 'var(--status-error)';
        dot.style.animation = 'none';
    }
}

// Whether a list has ever arrived; until then a reload selects as the start-up would.
let databasesListed = false;

async function loadDatabases(autoSelect = false) {
    try {
        const result = await rpcCall('db.list');
        databasesListed = true;
        const selector = document.getElementById('db-selector');
        const previous = selector.value;
        selector.innerHTML = '<option value="">-- Select Database --</option>';
        const databases = result && Array.isArray(result.databases) ? result.databases : [];
        for (const db of databases) {
            const option = document.createElement('option');
            option.value = db.name;
            option.textContent = `${db.name} (${db.doc_count} docs)`;
            selector.appendChild(option);
        }
        if (previous && databases.some((db) => db.name === previous)) {
            // Still there: keep it without announcing a change.
            selector.value = previous;
        } else if (autoSelect && databases.length > 0) {
            selectAtStartup(databases.map((db) => db.name));
        }
        databasesShown();
    } catch (error) {
        console.error('Error loading databases:', error);
    }
}

function reloadDatabases() {
    return loadDatabases(!databasesListed);
}

// The Refresh button: the counts, and the list the counts belong to.
function refreshSidebar() {
    refreshStats();
    reloadDatabases();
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

async function createDatabase(event) {
    event.preventDefault();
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
        loadDatabases();
        refreshStats();
        bootstrap.Modal.getOrCreateInstance(document.getElementById('createDbModal')).hide();
        nameInput.value = '';
    } catch (error) {
        showCreateError('Error: ' + error.message);
    }
}

async function deleteDatabase() {
    const db = document.getElementById('db-selector').value;
    if (!db) {
        alert('Please select a database');
        return;
    }
    if (!confirm(`Are you sure you want to delete database "${db}"?`)) {
        return;
    }
    try {
        await rpcCall('db.delete', { name: db });
        alert('Database deleted successfully');
        loadDatabases();
        refreshStats();
        showOverviewPlaceholder();
    } catch (error) {
        alert('Error deleting database: ' + error.message);
    }
}
