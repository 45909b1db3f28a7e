// Copying to the clipboard, with a fallback where the browser refuses, and the "Copy as JSON-RPC"
// and "Copy as curl" buttons of the Query pane, the document browser and the request console.

/* global RPC_ENDPOINT, escapeHtml */
/* exported requestCopies */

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

// One word for a POSIX shell: single quotes keep everything but a single quote, which
// closes the quotes, is escaped, and opens them again.
function shellQuoted(text) {
    return `'${text.replaceAll("'", "'\\''")}'`;
}

// Posts the same body to the same endpoint from a terminal on the operator's machine.
function curlCommand(body) {
    return `curl -sS ${shellQuoted(RPC_ENDPOINT)} -H 'Content-Type: application/json' --data-raw ${shellQuoted(body)}`;
}

// The two copy buttons in the container `containerId`, built when the first request is
// offered. Returns `offer(body)`, which takes the exact text of the latest request sent.
function requestCopies(containerId, label) {
    let body = '';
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
        container.addEventListener('click', (event) => {
            const button = event.target.closest('[data-copy]');
            if (!button) return;
            const text = button.dataset.copy === 'curl' ? curlCommand(body) : body;
            copyToClipboard(text, note, () => {
                fallback.value = text;
                fallback.classList.remove('d-none');
                fallback.focus();
                fallback.select();
            }, 'the text');
        });
        return { container, note, fallback };
    };
    return (sentBody) => {
        parts = parts || build();
        body = sentBody;
        parts.note.textContent = '';
        parts.fallback.classList.add('d-none');
        parts.container.classList.remove('d-none');
    };
}
