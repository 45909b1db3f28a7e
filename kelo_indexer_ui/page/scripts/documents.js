async function addDocuments() {
    const db = document.getElementById('db-selector').value;
    if (!db) {
        alert('Please select a database');
        return;
    }
    const input = document.getElementById('docs-input');
    const text = input.value;
    if (!text.trim()) {
        alert('Please enter documents');
        return;
    }
    const results = document.getElementById('docs-results');
    const showError = (error) => {
        results.innerHTML = `<div class="alert alert-danger small">Error: ${escapeHtml(error.message)}</div>`;
    };
    let docs;
    try {
        docs = JSON.parse(text);
    } catch (error) {
        showError(error);
        return;
    }
    await runDbGroup('document addition', async () => {
        let count;
        try {
            await rpcCall('db.select', { name: db });
            // Sent as parsed, array or not: the indexer judges it.
            const result = await rpcCall('doc.add_batch', { documents: docs });
            count = (result && (result.added || result.count)) || docs.length;
        } catch (error) {
            showError(error);
            return;
        }
        // The indexer holds them now; sending the text again would add them twice.
        input.value = '';
        try {
            // Added documents are found only once committed and the reader reloaded.
            await rpcCall('index.commit');
            await rpcCall('index.reload');
            results.innerHTML = `<div class="alert alert-success small">Successfully added ${escapeHtml(count)} document(s)</div>`;
        } catch (error) {
            results.innerHTML = `<div class="alert alert-danger small">Added ${escapeHtml(count)} document(s), but they are not yet searchable: ${escapeHtml(error.message)}</div>`;
        }
        refreshStats();
    }, waitingIn(results));
}

function formatBytes(bytes) {
    if (!bytes) return '0 B';
    const units = ['B', 'KB', 'MB', 'GB'];
    let value = bytes;
    let unit = 0;
    // Stays in GB past 1024 GB rather than run out of units.
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024;
        unit += 1;
    }
    return `${parseFloat(value.toFixed(2))} ${units[unit]}`;
}
