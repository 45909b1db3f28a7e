// Copying to the clipboard, with a fallback where the browser refuses, and the "Copy as JSON-RPC"
// and "Copy as curl" buttons of the Query pane, the document browser and the request console.

/* global ACTS_ON_SELECTION, RPC_ENDPOINT, escapeHtml */
/* exported requestCopies, selectContents */

// Writes `note` either way. Without a clipboard (plain http to another host, or the user
// refused it) `select` puts the text under the keyboard's copy instead; `what` names it.
async function copyToClipboard(text, note, select, what) {
    // Emptied first, so that a second copy is announced again.
    note.textContent = '';
    try {
        await navigator.clipboard.writeText(text);
        note.textContent = 'Copied to the clipboard';
    } catch {
        select();
        note.textContent = `The browser did not allow copying: ${what} is selected, copy it with the keyboard`;
    }
}

// The keyboard's copy takes what is selected: all of `element`'s text.
function selectContents(element) {
    const range = document.createRange();
    range.selectNodeContents(element);
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
}

// One word for a POSIX shell: single quotes keep everything but a single quote, which
// closes the quotes, is escaped, and opens them again.
function shellQuoted(text) {
    return `'${text.replaceAll("'", "'\\''")}'`;
}

// Posts the same body to the same endpoint from a terminal on the operator's machine. With
// `selectBody`, the db.select that the page sent first goes first, and the body only when the
// indexer answered it with a result: an HTTP status does not tell, as errors come with 200.
function curlCommand(body, selectBody = '') {
    const post = (text) => `curl -sS ${shellQuoted(RPC_ENDPOINT)} -H 'Content-Type: application/json' --data-raw ${shellQuoted(text)}`;
    if (!selectBody) return post(body);
    return `${post(selectBody)} | tee /dev/stderr | grep -q '"result"' && ${post(body)}`;
}

// What the copied body needs of the indexer's selection, said beside what was copied.
function selectionNote(method, selection) {
    if (!ACTS_ON_SELECTION.has(method)) return '';
    if (selection && selection.db) {
        return `. ${method} acts on the indexer's selected database: send db.select for "${selection.db}" first, or copy as curl, which does.`;
    }
    return `. ${method} acts on the indexer's selected database: send db.select first.`;
}

// The two copy buttons in the container `containerId`, built when the first request is
// offered. Returns `offer(body, selection)`, which takes the exact text of the latest request
// sent and, for one the page sent after a db.select, `selection`: the database and the exact
// text of that db.select.
function requestCopies(containerId, label) {
    let body = '';
    let selection = null;
    let parts = null;
    const build = () => {
        const container = document.getElementById(containerId);
        container.innerHTML = `
            <div class="d-flex flex-wrap align-items-center gap-2">
                <div class="btn-group btn-group-sm" role="group" aria-label="${escapeHtml(label)}">
                    <button type="button" class="btn btn-outline-secondary" data-copy="json"><i class="bi bi-braces me-1" aria-hidden="true"></i>Copy as JSON-RPC</button>
                    <button type="button" class="btn btn-outline-secondary" data-copy="curl"><i class="bi bi-terminal me-1" aria-hidden="true"></i>Copy as curl</button>
                </div>
                <span class="form-text mt-0" role="status"></span>
            </div>
            <textarea class="form-control form-control-sm font-monospace mt-2 d-none" rows="3" readonly aria-label="${escapeHtml(label)}: the text to copy"></textarea>`;
        const note = container.querySelector('[role=status]');
        const fallback = container.querySelector('textarea');
        container.addEventListener('click', async (event) => {
            const button = event.target.closest('[data-copy]');
            if (!button) return;
            const asCurl = button.dataset.copy === 'curl';
            const text = asCurl ? curlCommand(body, selection ? selection.body : '') : body;
            await copyToClipboard(text, note, () => {
                fallback.value = text;
                fallback.classList.remove('d-none');
                fallback.focus();
                fallback.select();
            }, 'the text');
            if (!asCurl) note.textContent += selectionNote(methodOf(body), selection);
        });
        return { container, note, fallback };
    };
    return (sentBody, sentSelection = null) => {
        parts = parts || build();
        body = sentBody;
        selection = sentSelection;
        parts.note.textContent = '';
        parts.fallback.classList.add('d-none');
        parts.container.classList.remove('d-none');
    };
}

// The method of a request's exact text, or '' for one that names none.
function methodOf(body) {
    try {
        const { method } = JSON.parse(body);
        return typeof method === 'string' ? method : '';
    } catch {
        return '';
    }
}
