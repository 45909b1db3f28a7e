async function executeQuery(event) {
    event.preventDefault();
    const db = document.getElementById('db-selector').value;
    if (!db) {
        alert('Please select a database');
        return;
    }
    await runQuery(db, { ...queryFromForm(), offset: 0 });
}

// Runs `shown` (the form's query with an offset) on `db` and makes it the view's query.
async function runQuery(db, shown) {
    updateView({ query: shown });
    const results = document.getElementById('query-results');
    await runDbGroup('query', async () => {
        try {
            await rpcCall('db.select', { name: db });
            const result = await rpcCall('search.query', searchParams(shown), undefined, offerQueryRequest);
            displayQueryResults(result);
            showQueryPager(db, shown, result);
            rememberQuery(db, shown);
        } catch (error) {
            results.innerHTML = `<div class="alert alert-danger small">Error: ${escapeHtml(error.message)}</div>`;
        }
    }, waitingIn(results));
}

function displayQueryResults(result) {
    const results = document.getElementById('query-results');
    if (!result || result.total_hits === 0) {
        results.innerHTML = '<p class="text-muted small text-center">No results found</p>';
        return;
    }
    const rows = (Array.isArray(result.hits) ? result.hits : []).map((hit) => `
        <tr>
            <td><code class="text-info">${escapeHtml(Number(hit.score).toFixed(4))}</code></td>
            <td><small><pre class="mb-0">${escapeHtml(JSON.stringify(hit.doc, null, 2))}</pre></small></td>
        </tr>`).join('');
    results.innerHTML = `
        <div class="alert alert-info small mb-3">Found ${escapeHtml(result.total_hits)} document(s) in ${escapeHtml(result.took_ms)}ms</div>
        <div class="table-responsive" tabindex="0" role="region" aria-label="Query results">
            <table class="table table-sm table-hover">
                <thead><tr><th>Score</th><th>Document</th></tr></thead>
                <tbody>${rows}</tbody>
            </table>
        </div>`;
}
