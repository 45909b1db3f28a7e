// The Overview pane: the selected database's counts and schema.

/* global escapeHtml, formatBytes, offerFieldNames, rpcCall, runDbGroup, statusLineHtml */
/* exported showDatabaseOverview */

function flagCell(flag) {
    return flag
        ? '<td><i class="bi bi-check-circle-fill text-success" role="img" aria-label="yes"></i></td>'
        : '<td><i class="bi bi-x-circle text-muted" role="img" aria-label="no"></i></td>';
}

function schemaBlock(fields) {
    const rows = fields.map((field) => `
        <tr>
            <td><code>${escapeHtml(field.name)}</code></td>
            <td><span class="badge bg-secondary">${escapeHtml(field.type || field.field_type)}</span></td>
            ${flagCell(field.stored)}${flagCell(field.indexed)}${flagCell(field.fast)}
        </tr>`).join('');
    return `
        <h6 class="mt-3">Schema</h6>
        <div class="table-responsive" tabindex="0" role="region" aria-label="Schema">
            <table class="table table-sm table-hover">
                <thead><tr><th>Field</th><th>Type</th><th>Stored</th><th>Indexed</th><th>Fast</th></tr></thead>
                <tbody>${rows}</tbody>
            </table>
        </div>`;
}

// Counts the overviews asked for: only the latest one may write, so an earlier selection
// still loading never puts its card under a later one's name.
let overviewRequests = 0;

function showOverviewPlaceholder() {
    overviewRequests += 1;
    document.getElementById('db-overview-content').innerHTML =
        '<p class="text-muted small text-center py-3">Select a database to view details</p>';
}

// The overview of `db`, the database just selected; with none, the placeholder.
async function showDatabaseOverview(db) {
    const content = document.getElementById('db-overview-content');
    if (!db) {
        showOverviewPlaceholder();
        return;
    }
    const request = ++overviewRequests;
    const isLatest = () => request === overviewRequests;
    // The previous database's card goes at once.
    const showLoading = () => { content.innerHTML = statusLineHtml('Loading database info...'); };
    showLoading();
    await runDbGroup('database overview', async () => {
        // A later selection came while this one waited: its own group shows it.
        if (!isLatest()) return;
        let info;
        try {
            await rpcCall('db.select', { name: db });
            info = (await rpcCall('db.info')) || {};
        } catch (error) {
            if (isLatest()) {
                content.innerHTML = `<div class="alert alert-danger small">Error loading database info: ${escapeHtml(error.message)}</div>`;
            }
            return;
        }
        let schemaHtml = '';
        try {
            const schema = await rpcCall('schema.get');
            if (schema && schema.fields) {
                schemaHtml = schemaBlock(schema.fields);
                offerFieldNames(db, schema.fields);
            }
        } catch (e) {
            schemaHtml = `<p class="text-muted small mt-2">Could not load schema: ${escapeHtml(e.message)}</p>`;
        }
        if (!isLatest()) return;
        content.innerHTML = `
            <div class="stats-card">
                <h6>Database: ${escapeHtml(db)}</h6>
                <div class="d-flex gap-4 mb-2">
                    <span><small>Documents:</small> <strong>${escapeHtml(info.doc_count)}</strong></span>
                    <span><small>Size:</small> <strong>${escapeHtml(formatBytes(info.size_bytes))}</strong></span>
                    <span><small>Segments:</small> <strong>${escapeHtml(info.segment_count || 'N/A')}</strong></span>
                </div>
                ${schemaHtml}
            </div>`;
    }, (text) => {
        if (isLatest()) content.innerHTML = statusLineHtml(text);
        return () => {
            if (isLatest()) showLoading();
        };
    });
}
