// The request console's memory, kept in this browser for each indexer: the last 50 requests sent
// (method, params, when, how long, whether answered), and requests saved under a name. Both lists
// sit beside the console, a click puts an entry back into its boxes, and another tab's changes
// show at once.

/* global RPC_ENDPOINT, escapeHtml, sendConsoleRequest, showConsoleRequest */
/* exported initConsoleHistory, rememberRequest */

const REQUEST_HISTORY_SIZE = 50;
const SAVED_REQUESTS_SIZE = 100;
// Longer params (a large batch of documents) are not kept: the method is.
const KEPT_PARAMS_CHARS = 20000;
const NAME_CHARS = 80;
const requestHistoryKey = () => `kelo_indexer_ui.console_history ${JSON.stringify([RPC_ENDPOINT])}`;
const savedRequestsKey = () => `kelo_indexer_ui.console_saved ${JSON.stringify([RPC_ENDPOINT])}`;

// Storage is outside input: other pages of this origin, or other versions of this one, may have
// written anything under the keys.
const isText = (value, most) => typeof value === 'string' && value.length <= most;
const isMethod = (value) => isText(value, 200) && value.trim() !== '';
const isSentRequest = (entry) => entry !== null && typeof entry === 'object' && isMethod(entry.method)
    && (entry.params === null || isText(entry.params, KEPT_PARAMS_CHARS)) && Number.isFinite(entry.at)
    && Number.isFinite(entry.took) && entry.took >= 0 && typeof entry.ok === 'boolean';
const isSavedRequest = (entry) => entry !== null && typeof entry === 'object' && isText(entry.name, NAME_CHARS)
    && entry.name.trim() !== '' && isMethod(entry.method) && isText(entry.params, KEPT_PARAMS_CHARS);

function storedList(key, isEntry, most, pick) {
    let stored;
    try {
        stored = JSON.parse(localStorage.getItem(key));
    } catch {
        return [];
    }
    return Array.isArray(stored) ? stored.filter(isEntry).slice(0, most).map(pick) : [];
}

const sentRequests = () => storedList(requestHistoryKey(), isSentRequest, REQUEST_HISTORY_SIZE,
    ({ method, params, at, took, ok }) => ({ method, params, at, took, ok }));
const savedRequests = () => storedList(savedRequestsKey(), isSavedRequest, SAVED_REQUESTS_SIZE,
    ({ name, method, params }) => ({ name, method, params }));

function storeList(key, entries) {
    try {
        if (entries.length) localStorage.setItem(key, JSON.stringify(entries));
        else localStorage.removeItem(key);
    } catch {
        // Storage full or switched off: the lists are a convenience, the request was sent.
    }
}

// Newest first; `params` is the text as written.
function rememberRequest({ method, params, at, took, ok }) {
    const entry = { method, params: params.length <= KEPT_PARAMS_CHARS ? params : null, at, took, ok };
    storeList(requestHistoryKey(), [entry, ...sentRequests()].slice(0, REQUEST_HISTORY_SIZE));
    showConsoleHistory();
}

function listButton(className, html, onClick) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = className;
    button.innerHTML = html;
    button.addEventListener('click', onClick);
    return button;
}

const timeOf = (at) => new Date(at).toLocaleTimeString();

function showConsoleHistory() {
    const sent = sentRequests();
    document.getElementById('console-history-list').replaceChildren(...sent.map((entry) => {
        const outcome = entry.ok
            ? '<i class="bi bi-check-circle text-success me-1" aria-hidden="true"></i>answered'
            : '<i class="bi bi-x-circle text-danger me-1" aria-hidden="true"></i>failed';
        const params = entry.params === null ? ' · params too long to keep' : '';
        const button = listButton('list-group-item list-group-item-action small text-break',
            `<span class="font-monospace">${escapeHtml(entry.method)}</span>
            <span class="d-block">${outcome} in ${escapeHtml(Math.round(entry.took))}ms at ${escapeHtml(timeOf(entry.at))}${params}</span>`,
            () => showConsoleRequest(entry.method, entry.params ?? '{}'));
        if (entry.params !== null) button.title = entry.params;
        return button;
    }));
    document.getElementById('console-history').classList.toggle('d-none', sent.length === 0);

    const saved = savedRequests();
    document.getElementById('console-saved-list').replaceChildren(...saved.map((entry) => {
        const item = document.createElement('div');
        item.className = 'list-group-item d-flex align-items-center gap-1 p-1';
        const fill = listButton('btn btn-sm btn-link text-start text-break me-auto',
            `${escapeHtml(entry.name)} <span class="font-monospace small">${escapeHtml(entry.method)}</span>`,
            () => showConsoleRequest(entry.method, entry.params));
        fill.title = entry.params;
        const run = listButton('btn btn-sm btn-outline-primary', '<i class="bi bi-play" aria-hidden="true"></i>', () => {
            showConsoleRequest(entry.method, entry.params);
            sendConsoleRequest();
        });
        run.setAttribute('aria-label', `Run the saved request ${entry.name}`);
        const remove = listButton('btn btn-sm btn-outline-secondary', '<i class="bi bi-x" aria-hidden="true"></i>', () => {
            storeList(savedRequestsKey(), savedRequests().filter((other) => other.name !== entry.name));
            showConsoleHistory();
            document.getElementById('console-save-name').focus();
        });
        remove.setAttribute('aria-label', `Forget the saved request ${entry.name}`);
        item.append(fill, run, remove);
        return item;
    }));
    document.getElementById('console-saved-empty').classList.toggle('d-none', saved.length > 0);
}

// The boxes' request under the name typed; a request of the same name is replaced.
function saveConsoleRequest() {
    const nameBox = document.getElementById('console-save-name');
    const note = document.getElementById('console-save-note');
    const name = nameBox.value.trim();
    const method = document.getElementById('console-method').value.trim();
    const params = document.getElementById('console-params').value.trim() || '{}';
    if (!name) {
        note.textContent = 'Name the request to save it';
        nameBox.focus();
        return;
    }
    if (!isMethod(method)) {
        note.textContent = 'Enter a method to save';
        return;
    }
    if (params.length > KEPT_PARAMS_CHARS) {
        note.textContent = `Params longer than ${KEPT_PARAMS_CHARS.toLocaleString()} characters are not kept`;
        return;
    }
    const others = savedRequests().filter((entry) => entry.name !== name);
    storeList(savedRequestsKey(), [{ name, method, params }, ...others].slice(0, SAVED_REQUESTS_SIZE));
    note.textContent = `Saved as "${name}"`;
    nameBox.value = '';
    showConsoleHistory();
}

function clearRequestHistory() {
    storeList(requestHistoryKey(), []);
    showConsoleHistory();
    // The button went with the list.
    document.getElementById('console-method').focus();
}

function initConsoleHistory() {
    document.getElementById('console-save-name').maxLength = NAME_CHARS;
    document.getElementById('console-save-btn').addEventListener('click', saveConsoleRequest);
    document.getElementById('console-save-name').addEventListener('keydown', (event) => {
        if (event.key === 'Enter') saveConsoleRequest();
    });
    document.getElementById('console-history-clear-btn').addEventListener('click', clearRequestHistory);
    // Another tab of this browser sent, saved or cleared.
    window.addEventListener('storage', showConsoleHistory);
    showConsoleHistory();
}
