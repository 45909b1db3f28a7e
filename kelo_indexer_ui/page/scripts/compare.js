// Compare: two queries on the selected database side by side, for an operator tuning one: the
// hits only A finds, those both find with their two ranks, and those only B finds.

/* global escapeHtml, identifyingFields, knownFields, queryFromForm, queryObject,
   runDbGroup, selectedDbForAction, waitingIn, whileBusy */
/* exported initCompare */

// What names a hit across the two lists: its value of `field`, or with none its whole document.
function hitKey(hit, field) {
    const doc = hit && hit.doc;
    if (field && doc && typeof doc === 'object' && Object.hasOwn(doc, field)) return `${field}\u0000${JSON.stringify(doc[field])}`;
    return `doc\u0000${JSON.stringify(doc === undefined ? null : doc)}`;
}

// The hits of A and B matched up, each with its rank (from 1) in each list it is in; a document
// found twice in one list counts at its first rank.
function compareHits(hitsA, hitsB, field) {
    const ranks = (hits) => {
        const found = new Map();
        hits.forEach((hit, index) => {
            const key = hitKey(hit, field);
            if (!found.has(key)) found.set(key, { hit, rank: index + 1 });
        });
        return found;
    };
    const a = ranks(hitsA);
    const b = ranks(hitsB);
    const onlyA = [];
    const both = [];
    for (const [key, { hit, rank }] of a) {
        if (b.has(key)) both.push({ hit, rankA: rank, rankB: b.get(key).rank });
        else onlyA.push({ hit, rankA: rank });
    }
    const onlyB = [...b].filter(([key]) => !a.has(key)).map(([, { hit, rank }]) => ({ hit, rankB: rank }));
    return { onlyA, both, onlyB };
}

// A hit as the lists name it: its identifying value, or its document's JSON, cut short.
function hitLabel(hit, field) {
    const doc = hit && hit.doc;
    const text = field && doc && typeof doc === 'object' && Object.hasOwn(doc, field)
        ? String(doc[field]) : JSON.stringify(doc === undefined ? null : doc);
    return text.length > 80 ? `${text.slice(0, 79)}…` : text;
}

function moveText(rankA, rankB) {
    if (rankA === rankB) return 'same rank';
    return rankB < rankA ? `${rankA - rankB} up in B` : `${rankB - rankA} down in B`;
}

function compareColumn(title, entries, line) {
    const items = entries.map((entry) => `<li class="list-group-item small text-break">${line(entry)}</li>`).join('');
    return `
        <div class="col-md-4">
            <h6 class="small">${escapeHtml(title)} (${entries.length})</h6>
            <ul class="list-group" aria-label="${escapeHtml(title)}">${items || '<li class="list-group-item small text-muted">None</li>'}</ul>
        </div>`;
}

function showComparison(db, queryA, queryB, limit, compared, field) {
    const label = (entry) => `<span class="font-monospace">${escapeHtml(hitLabel(entry.hit, field))}</span>`;
    const ranked = (rank) => `<span class="badge text-bg-secondary me-1">#${rank}</span>`;
    const { onlyA, both, onlyB } = compared;
    const top = limit === null ? 'the first page' : `the top ${limit}`;
    document.getElementById('compare-results').innerHTML = `
        <p class="small mb-2">In ${escapeHtml(db)}, ${escapeHtml(top)} of A <code>${escapeHtml(JSON.stringify(queryA))}</code>
            and of B <code>${escapeHtml(JSON.stringify(queryB))}</code>: ${both.length} in both, ${onlyA.length} only in A, ${onlyB.length} only in B.
            Hits are matched by ${field ? `<code>${escapeHtml(field)}</code>` : 'their whole document'}.</p>
        <div class="row g-2">
            ${compareColumn('Only in A', onlyA, (e) => `${ranked(e.rankA)}${label(e)}`)}
            ${compareColumn('In both', both, (e) => `<span class="badge text-bg-secondary me-1">A #${e.rankA} · B #${e.rankB}</span>${label(e)} <span class="small">(${moveText(e.rankA, e.rankB)})</span>`)}
            ${compareColumn('Only in B', onlyB, (e) => `${ranked(e.rankB)}${label(e)}`)}
        </div>`;
}

const hitsOf = (result) => (result && Array.isArray(result.hits) ? result.hits : []);

function compareQueries() {
    const db = selectedDbForAction();
    if (!db) return undefined;
    const form = queryFromForm();
    const queryA = queryObject(form);
    const queryB = queryObject({
        type: document.getElementById('compare-type').value,
        field: document.getElementById('compare-field').value,
        value: document.getElementById('compare-value').value,
    });
    const box = document.getElementById('compare-results');
    return whileBusy(document.getElementById('compare-btn'), () => runDbGroup('comparison', async (operation) => {
        box.replaceChildren(operation.statusLine('Running both queries...'));
        try {
            await operation.call('db.select', { name: db });
            const a = await operation.call('search.query', { query: queryA, limit: form.limit });
            const b = await operation.call('search.query', { query: queryB, limit: form.limit });
            const [field = ''] = identifyingFields({ fields: knownFields(db) });
            showComparison(db, queryA, queryB, form.limit, compareHits(hitsOf(a), hitsOf(b), field), field);
        } catch (error) {
            box.innerHTML = `<div class="alert alert-danger small mb-0">Error: ${escapeHtml(error.message)}</div>`;
        }
    }, waitingIn(box)));
}

function initCompare() {
    const types = document.getElementById('compare-type');
    for (const option of document.getElementById('query-type').options) types.append(new Option(option.text, option.value));
    document.getElementById('compare-btn').addEventListener('click', compareQueries);
}
