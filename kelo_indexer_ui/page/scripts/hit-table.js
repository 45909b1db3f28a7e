// The table view of hits, for the Query pane and the document browser: the rank, the score and a
// column per field, chosen and ordered per database; a row per hit that opens the whole document;
// sorting and a filter over the hits on show; and the query's value marked where it appears. The
// rows are built with DOM calls, values always as text, in blocks whose rendering the browser
// skips while they are off screen, so that a thousand hits cost little more than those in view.

/* global chosenColumns, cutString, deletionValue, hitColumns, knownFields, storeColumns */
/* exported highlightTerms, hitClicked, hitTable, newHitTableState */

const HIT_BLOCK_ROWS = 50;
// A cell shows this much of its value; the whole document is a click away.
const CELL_CHARS = 200;

// Kept by each place across its renders: the sort ({ column, descending } or null for the
// indexer's order) and the filter's text.
const newHitTableState = () => ({ sort: null, filter: '' });

// The words a query looks for, as its value reads: each word of a match, the whole value of a
// term, a phrase or a prefix; none for all.
function highlightTerms(query) {
    if (!query || typeof query.value !== 'string' || !query.value.trim()) return [];
    if (query.type === 'match') return [...new Set(query.value.split(/\s+/).filter(Boolean))];
    if (['term', 'phrase', 'prefix'].includes(query.type)) return [query.value.trim()];
    return [];
}

// One pattern for all the words, longest first, ignoring case; null for none.
function highlightPattern(terms) {
    if (!terms.length) return null;
    const escaped = [...terms].sort((a, b) => b.length - a.length)
        .map((term) => term.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&'));
    return new RegExp(escaped.join('|'), 'giu');
}

// `text` in pieces, marked where the pattern finds a word.
function markedPieces(text, pattern) {
    if (!pattern) return [{ text, marked: false }];
    const pieces = [];
    let at = 0;
    for (const match of text.matchAll(pattern)) {
        if (match.index > at) pieces.push({ text: text.slice(at, match.index), marked: false });
        pieces.push({ text: match[0], marked: true });
        at = match.index + match[0].length;
    }
    if (at < text.length || pieces.length === 0) pieces.push({ text: text.slice(at), marked: false });
    return pieces;
}

// A field's value as its cell shows it: text as it is, anything else as JSON; nothing when the
// document lacks the field.
function valueText(value) {
    if (value === undefined) return '';
    return typeof value === 'string' ? value : JSON.stringify(value);
}

const collator = new Intl.Collator(undefined, { numeric: true });
// Numbers first, then text, then other values by their JSON; missing ones last either way.
const sortGroup = (value) => {
    if (value === undefined || value === null) return 3;
    if (typeof value === 'number') return 0;
    return typeof value === 'string' ? 1 : 2;
};

function compareValues(a, b, descending) {
    const group = sortGroup(a);
    if (group !== sortGroup(b) || group === 3) return group - sortGroup(b);
    let order;
    if (group === 0) order = a - b;
    else if (group === 1) order = collator.compare(a, b);
    else order = collator.compare(JSON.stringify(a), JSON.stringify(b));
    return descending ? -order : order;
}

const docOf = (hit) => (hit && hit.doc && typeof hit.doc === 'object' ? hit.doc : {});
const columnValue = (hit, column) => (column === 'score' ? hit && hit.score : docOf(hit)[column]);
const scoreText = (hit) => Number(hit && hit.score).toFixed(4);

// The indexes of the hits on show, in the order shown: those whose score or shown values hold
// the filter's text, in any case, in the indexer's order or sorted, equal values in the
// indexer's order.
function shownRows(hits, columns, { sort, filter }) {
    let rows = hits.map((_, index) => index);
    const needle = filter.trim().toLowerCase();
    if (needle) {
        const holds = (hit) => scoreText(hit).includes(needle)
            || columns.some((name) => valueText(docOf(hit)[name]).toLowerCase().includes(needle));
        rows = rows.filter((index) => holds(hits[index]));
    }
    if (sort) {
        const values = hits.map((hit) => columnValue(hit, sort.column));
        rows.sort((a, b) => compareValues(values[a], values[b], sort.descending) || a - b);
    }
    return rows;
}

// Writes `text` into `cell`, each found word in a <mark>; text nodes only, never markup.
function fillCell(cell, text, pattern) {
    const pieces = markedPieces(text, pattern);
    if (pieces.length === 1 && !pieces[0].marked) {
        cell.textContent = text;
        return;
    }
    for (const piece of pieces) {
        if (piece.marked) {
            const mark = document.createElement('mark');
            mark.textContent = piece.text;
            cell.append(mark);
        } else {
            cell.append(piece.text);
        }
    }
}

function element(tag, className, attributes = {}) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, value);
    return made;
}

function actionButton(action, text, outline) {
    const button = element('button', `btn btn-sm py-0 ${outline}`, { type: 'button', 'data-action': action });
    button.textContent = text;
    return button;
}

// What a click in a table of hits asks for: a button's action, or, anywhere else on a row, its
// document, unless the click ended a selection of text.
function hitClicked(event) {
    const button = event.target.closest('[data-action]');
    if (button) return { action: button.dataset.action, index: Number(button.dataset.doc), button };
    const row = event.target.closest('.hit-block > .hit-row');
    if (!row || !getSelection().isCollapsed) return null;
    return { action: 'open', index: Number(row.dataset.doc), button: row.querySelector('[data-action=open]') };
}

const SORT_ICONS = { none: 'bi-arrow-down-up', ascending: 'bi-sort-up', descending: 'bi-sort-down' };

// The table of `hits` in `options.place` ("query" or "browser"): `db` the database they come from,
// `firstRank` the rank of the first, `terms` the words to mark, `state` the place's sort and filter,
// `rowName(rank)` the name of a row's Open button, `what` the hits as the notes name them ("hits on
// show"), `editField` the field Edit and Delete find a document by ('' for none, `noEdit` saying
// why), `deletable` whether rows have Delete. Buttons carry data-action (open, edit, delete) and
// data-doc, the hit's index in `hits`, for the place's one click handler.
function hitTable(options) {
    const { db, hits, firstRank, terms, state, rowName, what, editField, noEdit, deletable } = options;
    const offered = hitColumns(knownFields(db), hits.map(docOf));
    let columns = chosenColumns(db, offered);
    const pattern = highlightPattern(terms);

    const root = element('div', 'hit-table-view');
    const tools = element('div', 'd-flex flex-wrap align-items-center gap-2 mb-2');
    const menu = columnsMenu();
    const filter = element('input', 'form-control form-control-sm hit-filter', {
        type: 'search', 'aria-label': `Filter the ${what}`, placeholder: `Filter the ${what}`,
    });
    filter.value = state.filter;
    const status = element('span', 'small', { role: 'status' });
    const unsort = element('button', 'btn btn-sm btn-outline-secondary', { type: 'button' });
    unsort.innerHTML = '<i class="bi bi-list-ol me-1" aria-hidden="true"></i>Indexer\'s order';
    tools.append(menu.root, filter, unsort, status);
    const note = element('p', 'form-text mt-0 mb-2');
    note.textContent = `Sorting and the filter cover only the ${hits.length.toLocaleString()} ${what}.`
        + (editField || !noEdit ? '' : ` ${noEdit}`);
    const scroller = element('div', 'hit-table-scroll', { tabindex: '0', role: 'region', 'aria-label': `${options.label} table` });
    root.append(tools, note, scroller);

    const hasActions = Boolean(editField);
    let blockObserver = null;

    function renderGrid() {
        const shown = columns.filter((c) => c.shown).map((c) => c.name);
        const rows = shownRows(hits, shown, state);
        const table = element('div', 'hit-table', { role: 'table', 'aria-label': options.label });
        // In rem: the rank, the score, each field at least, the actions.
        const actionsWidth = !hasActions ? 0 : (deletable ? 8.5 : 5.5);
        const tracks = ['3.5rem', '5.5rem', ...shown.map(() => 'minmax(7rem, 1fr)'), ...(hasActions ? [`${actionsWidth}rem`] : [])];
        table.style.setProperty('--hit-columns', tracks.join(' '));
        table.style.setProperty('--hit-min-width', `${9 + shown.length * 7 + actionsWidth}rem`);

        const headRow = element('div', 'hit-row', { role: 'row', 'aria-rowindex': '1' });
        headRow.append(element('div', 'hit-head', { role: 'columnheader' }));
        headRow.lastChild.textContent = '#';
        for (const name of ['score', ...shown]) {
            const sorted = state.sort && state.sort.column === name;
            const direction = !sorted ? 'none' : (state.sort.descending ? 'descending' : 'ascending');
            const head = element('div', 'hit-head', { role: 'columnheader', 'aria-sort': direction });
            const button = element('button', 'hit-sort', { type: 'button', 'data-sort': name });
            button.textContent = name === 'score' ? 'Score' : name;
            button.append(element('i', `bi ${SORT_ICONS[direction]} ms-1`, { 'aria-hidden': 'true' }));
            head.append(button);
            headRow.append(head);
        }
        if (hasActions) {
            headRow.append(element('div', 'hit-head', { role: 'columnheader' }));
            headRow.lastChild.textContent = 'Actions';
        }
        const head = element('div', 'hit-table-head', { role: 'rowgroup' });
        head.append(headRow);
        table.append(head);

        // One row made once, copied for each hit.
        const model = element('div', 'hit-row', { role: 'row' });
        const openCell = element('div', 'hit-cell', { role: 'cell' });
        openCell.append(element('button', 'btn btn-link btn-sm p-0', { type: 'button', 'data-action': 'open' }));
        model.append(openCell, element('div', 'hit-cell font-monospace text-info', { role: 'cell' }));
        for (let i = 0; i < shown.length; i++) model.append(element('div', 'hit-cell', { role: 'cell' }));
        if (hasActions) model.append(element('div', 'hit-cell hit-actions', { role: 'cell' }));

        // Each block's rows are made when it first comes near the view: a thousand hits cost
        // the rows in view, and the rest as they are scrolled to.
        const fill = (block, from) => {
            for (let at = from; at < Math.min(from + HIT_BLOCK_ROWS, rows.length); at++) {
                const index = rows[at];
                const hit = hits[index];
                const doc = docOf(hit);
                const rank = firstRank + index;
                const row = model.cloneNode(true);
                row.dataset.doc = String(index);
                row.setAttribute('aria-rowindex', String(at + 2));
                const cells = row.children;
                const open = cells[0].firstChild;
                open.textContent = String(rank);
                open.dataset.doc = String(index);
                open.setAttribute('aria-label', rowName(rank));
                cells[1].textContent = scoreText(hit);
                shown.forEach((name, i) => fillCell(cells[i + 2], cutString(valueText(doc[name]), CELL_CHARS), pattern));
                if (hasActions) fillActions(cells[cells.length - 1], doc, index);
                block.append(row);
            }
        };
        if (blockObserver) blockObserver.disconnect();
        const starts = new Map();
        blockObserver = new IntersectionObserver((entries) => {
            for (const entry of entries) {
                if (!entry.isIntersecting) continue;
                blockObserver.unobserve(entry.target);
                fill(entry.target, starts.get(entry.target));
            }
        }, { root: scroller, rootMargin: '1200px 0px' });
        for (let from = 0; from < rows.length; from += HIT_BLOCK_ROWS) {
            const block = element('div', 'hit-block', { role: 'rowgroup' });
            block.style.setProperty('--hit-rows', String(Math.min(HIT_BLOCK_ROWS, rows.length - from)));
            table.append(block);
            if (from === 0) {
                fill(block, 0);
            } else {
                starts.set(block, from);
                blockObserver.observe(block);
            }
        }
        table.setAttribute('aria-rowcount', String(rows.length + 1));
        if (rows.length === 0) {
            const empty = element('p', 'text-muted small text-center py-2 mb-0');
            empty.textContent = `None of the ${what} holds "${state.filter.trim()}"`;
            table.append(empty);
        }
        scroller.replaceChildren(table);

        const sortedBy = state.sort ? `, sorted by ${state.sort.column === 'score' ? 'Score' : state.sort.column}, ${state.sort.descending ? 'descending' : 'ascending'}` : '';
        status.textContent = `${rows.length.toLocaleString()} of ${hits.length.toLocaleString()} shown${sortedBy}`;
        unsort.classList.toggle('d-none', !state.sort);
    }

    function fillActions(cell, doc, index) {
        const value = deletionValue(doc, editField);
        if (value === null) {
            cell.textContent = `No ${editField}`;
            return;
        }
        const edit = actionButton('edit', 'Edit', 'btn-outline-primary');
        edit.dataset.doc = String(index);
        edit.setAttribute('aria-label', `Edit the document whose ${editField} is ${value}`);
        cell.append(edit);
        if (!deletable) return;
        const remove = actionButton('delete', 'Delete', 'btn-outline-danger ms-1');
        remove.dataset.doc = String(index);
        remove.setAttribute('aria-label', `Delete the document whose ${editField} is ${value}`);
        cell.append(remove);
    }

    // The Columns menu: a check box per column and buttons that move it, kept per database.
    function columnsMenu() {
        const wrapper = element('div', 'dropdown');
        const toggle = element('button', 'btn btn-sm btn-outline-secondary dropdown-toggle', {
            type: 'button', 'data-bs-toggle': 'dropdown', 'data-bs-auto-close': 'outside', 'aria-expanded': 'false',
        });
        toggle.innerHTML = '<i class="bi bi-layout-three-columns me-1" aria-hidden="true"></i>Columns';
        const list = element('ul', 'dropdown-menu hit-columns-menu p-2');
        wrapper.append(toggle, list);
        const renderList = (focus = null) => {
            list.replaceChildren(...columns.map((column, at) => {
                const item = element('li', 'd-flex align-items-center gap-1');
                const label = element('label', 'form-check-label d-flex align-items-center gap-2 me-auto text-break');
                const box = element('input', 'form-check-input mt-0', { type: 'checkbox', 'data-column': column.name });
                box.checked = column.shown;
                label.append(box, column.name);
                const move = (direction, icon, by) => {
                    const button = element('button', 'btn btn-sm btn-link p-0 px-1', {
                        type: 'button', 'data-move': String(by), 'data-column': column.name, 'aria-label': `Move ${column.name} ${direction}`,
                    });
                    button.append(element('i', `bi ${icon}`, { 'aria-hidden': 'true' }));
                    button.disabled = at + by < 0 || at + by >= columns.length;
                    return button;
                };
                item.append(label, move('up', 'bi-arrow-up', -1), move('down', 'bi-arrow-down', 1));
                return item;
            }));
            const reset = element('li', 'border-top mt-2 pt-2');
            const button = element('button', 'btn btn-sm btn-outline-secondary w-100', { type: 'button', 'data-reset': '' });
            button.textContent = 'Default columns';
            reset.append(button);
            list.append(reset);
            // The control used went with the list: the keyboard goes on from its copy, or from
            // the column's check box where the copy is disabled at the end of the list.
            if (focus) {
                const target = list.querySelector(focus.control);
                (target && !target.disabled ? target : list.querySelector(focus.fallback)).focus();
            }
        };
        const changed = (focus) => {
            storeColumns(db, columns);
            renderList(focus);
            renderGrid();
        };
        list.addEventListener('change', (event) => {
            const name = event.target.dataset.column;
            columns = columns.map((c) => (c.name === name ? { ...c, shown: event.target.checked } : c));
            const box = `input[data-column="${CSS.escape(name)}"]`;
            changed({ control: box, fallback: box });
        });
        list.addEventListener('click', (event) => {
            const button = event.target.closest('button');
            if (!button) return;
            if (button.hasAttribute('data-reset')) {
                columns = offered;
                changed({ control: '[data-reset]', fallback: 'input' });
                return;
            }
            const at = columns.findIndex((c) => c.name === button.dataset.column);
            const to = at + Number(button.dataset.move);
            [columns[at], columns[to]] = [columns[to], columns[at]];
            columns = [...columns];
            const name = CSS.escape(button.dataset.column);
            changed({ control: `[data-move="${button.dataset.move}"][data-column="${name}"]`, fallback: `input[data-column="${name}"]` });
        });
        renderList();
        return { root: wrapper };
    }

    filter.addEventListener('input', () => {
        state.filter = filter.value;
        renderGrid();
    });
    unsort.addEventListener('click', () => {
        state.sort = null;
        renderGrid();
        filter.focus();
    });
    // Ascending, descending, then the indexer's order again.
    scroller.addEventListener('click', (event) => {
        const button = event.target.closest('[data-sort]');
        if (!button) return;
        const column = button.dataset.sort;
        const current = state.sort && state.sort.column === column ? state.sort : null;
        state.sort = !current ? { column, descending: false } : (current.descending ? null : { column, descending: true });
        renderGrid();
        scroller.querySelector(`[data-sort="${CSS.escape(column)}"]`).focus();
    });
    renderGrid();
    return root;
}
