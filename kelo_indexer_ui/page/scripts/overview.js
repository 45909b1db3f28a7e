// The Overview pane: the selected database's counts and schema.

/* global escapeHtml, formatBytes, offerFieldNames, rememberSchema, runDbGroup, statusLine */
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

// The documents added but not yet committed, as far as the indexer tells: db.info's pending_docs
// where it gives them, else how many fewer a search counts than db.info does; 0 when neither
// tells.
async function uncommittedCount(operation, info) {
    if (Number.isSafeInteger(info.pending_docs)) return info.pending_docs;
    try {
        const counted = await operation.call('search.count', { query: { type: 'all' } });
        const searchable = counted && counted.count;
        return Number.isSafeInteger(searchable) && Number.isSafeInteger(info.doc_count) ? info.doc_count - searchable : 0;
    } catch {
        return 0;
    }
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
    const loading = 'Loading database info...';
    // The previous database's card goes at once.
    content.replaceChildren(statusLine(loading));
    await runDbGroup('database overview', async (operation) => {
        // A later selection came while this one waited: its own group shows it.
        if (!isLatest()) return;
        content.replaceChildren(operation.statusLine(loading));
        let info;
        try {
            await operation.call('db.select', { name: db });
            info = (await operation.call('db.info')) || {};
        } catch (error) {
            if (isLatest()) {
                content.innerHTML = `<div class="alert alert-danger small">Error loading database info: ${escapeHtml(error.message)}</div>`;
            }
            return;
        }
        let schemaHtml = '';
        try {
            const schema = await operation.call('schema.get');
            if (schema && schema.fields) {
                schemaHtml = schemaBlock(schema.fields);
                offerFieldNames(db, schema.fields);
                rememberSchema(db, schema);
            }
        } catch (e) {
            schemaHtml = `<p class="text-muted small mt-2">Could not load schema: ${escapeHtml(e.message)}</p>`;
        }
        const uncommitted = await uncommittedCount(operation, info);
        if (!isLatest()) return;
        const uncommittedHtml = uncommitted > 0
            ? `<div class="alert alert-warning small py-2 mb-2">${escapeHtml(uncommitted.toLocaleString())} document(s) added but not yet committed: searches find them only after a commit</div>`
            : '';
        content.innerHTML = `
            <div class="stats-card">
                <h6>Database: ${escapeHtml(db)}</h6>
                <div class="d-flex gap-4 mb-2">
                    <span><small>Documents:</small> <strong>${escapeHtml(info.doc_count)}</strong></span>
                    <span><small>Size:</small> <strong>${escapeHtml(formatBytes(info.size_bytes))}</strong></span>
                    <span><small>Segments:</small> <strong>${escapeHtml(info.segment_count || 'N/A')}</strong></span>
                </div>
                ${uncommittedHtml}
                ${schemaHtml}
            </div>`;
    }, (text) => {
        if (isLatest()) content.replaceChildren(statusLine(text));
        return () => {
            if (isLatest()) content.replaceChildren(statusLine(loading));
        };
    });
}
