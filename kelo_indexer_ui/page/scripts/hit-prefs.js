// What this browser remembers of the operator's views of hits: Table or JSON in each place that
// shows hits, and the columns chosen for each database of each indexer.

/* global RPC_ENDPOINT */
/* exported chosenColumns, storeColumns, storeView, storedView */

// The places that show hits, by the name their choice is kept under.
const HIT_VIEWS = ['json', 'table'];
const viewKey = (place) => `kelo_indexer_ui.hits_view ${place}`;
const columnsKey = (db) => `kelo_indexer_ui.columns ${JSON.stringify([RPC_ENDPOINT, db])}`;

// Storage is outside input, and may be switched off: anything but a view name is the default.
function storedView(place) {
    try {
        const view = localStorage.getItem(viewKey(place));
        return HIT_VIEWS.includes(view) ? view : 'json';
    } catch {
        return 'json';
    }
}

function storeItem(key, value) {
    try {
        localStorage.setItem(key, value);
    } catch {
        // Storage full or switched off: the choice holds until the page is closed.
    }
}

function storeView(place, view) {
    storeItem(viewKey(place), view);
}

// What is stored for `db`: the names shown, in their order, and those hidden; null when nothing
// usable is.
function storedColumns(db) {
    let stored;
    try {
        stored = JSON.parse(localStorage.getItem(columnsKey(db)));
    } catch {
        return null;
    }
    const names = (list) => Array.isArray(list) && list.every((name) => typeof name === 'string');
    if (stored === null || typeof stored !== 'object' || !names(stored.shown) || !names(stored.hidden)) return null;
    return { shown: stored.shown, hidden: stored.hidden };
}

function storeColumns(db, columns) {
    storeItem(columnsKey(db), JSON.stringify({
        shown: columns.filter((c) => c.shown).map((c) => c.name),
        hidden: columns.filter((c) => !c.shown).map((c) => c.name),
    }));
}

// The columns `offered` (hitColumns' list) as the operator last chose them for `db`: those shown,
// in the chosen order, then those hidden. A name not chosen either way keeps its place after
// them and its default; a stored name no longer offered is left out.
function chosenColumns(db, offered) {
    const stored = storedColumns(db);
    if (!stored) return offered;
    const byName = new Map(offered.map((c) => [c.name, c]));
    const placed = new Set();
    const take = (name, shown) => {
        if (!byName.has(name) || placed.has(name)) return [];
        placed.add(name);
        return [{ name, shown }];
    };
    const shown = stored.shown.flatMap((name) => take(name, true));
    const hidden = stored.hidden.flatMap((name) => take(name, false));
    return [...shown, ...offered.filter((c) => !placed.has(c.name)), ...hidden];
}
