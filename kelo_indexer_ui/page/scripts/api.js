// The API Docs pane: the OpenRPC download, the endpoint to copy, and the request console with a
// "Try it" on every method card.

/* global RPC_ENDPOINT, SELECTION_FREE, changesData, copyToClipboard, dataChanged, escapeHtml,
   isRunShortcut, newOperation, pageState, rememberRequest, requestCopies, rpcCall, runDbGroup, saveFile,
   showOverviewPlaceholder, waitingIn, whileBusy */
/* exported initApiPane, initRequestConsole */

// The indexer describes its own methods; the file is made from its answer.
function downloadOpenRpc() {
    return whileBusy(document.getElementById('openrpc-download-btn'), saveOpenRpc);
}

async function saveOpenRpc() {
    const errorBox = document.getElementById('openrpc-error');
    errorBox.className = 'd-none';
    try {
        const discovery = await rpcCall('rpc.discover');
        if (!discovery || typeof discovery !== 'object') {
            throw new Error('the indexer sent no OpenRPC document');
        }
        saveFile('openrpc.json', [JSON.stringify(discovery, null, 2) + '\n'], 'application/json');
    } catch (error) {
        errorBox.className = 'alert alert-danger small';
        errorBox.textContent = 'Error: ' + error.message;
    }
}

function copyRpcEndpoint() {
    const field = document.getElementById('rpc-endpoint');
    return copyToClipboard(RPC_ENDPOINT, document.getElementById('rpc-endpoint-note'), () => field.select(), 'the address');
}

function initApiPane() {
    document.getElementById('rpc-endpoint').value = RPC_ENDPOINT;
    document.getElementById('openrpc-download-btn').addEventListener('click', downloadOpenRpc);
    document.getElementById('rpc-endpoint-copy-btn').addEventListener('click', copyRpcEndpoint);
}

// Each destructive method, with what it does, for the confirmation it needs.
const DESTRUCTIVE_METHODS = {
    'server.exit': 'It shuts the indexer down.',
    'db.delete': 'It deletes the database and all its data.',
    'doc.delete': 'It deletes every document that matches.',
};
const isDestructive = (method) => Object.hasOwn(DESTRUCTIVE_METHODS, method);
const offerConsoleRequest = requestCopies('console-copy', 'Copy the console request');

function markConsoleSendButton() {
    const destructive = isDestructive(document.getElementById('console-method').value.trim());
    const button = document.getElementById('console-send-btn');
    button.classList.toggle('btn-danger', destructive);
    button.classList.toggle('btn-primary', !destructive);
}

// A request in the console's boxes, ready to edit and send: a card's example, or one the
// console remembers.
function showConsoleRequest(method, paramsText) {
    document.getElementById('console-method').value = method;
    const paramsBox = document.getElementById('console-params');
    paramsBox.value = paramsText;
    markConsoleSendButton();
    paramsBox.focus();
}

function showConsoleError(message) {
    document.getElementById('console-reply').innerHTML =
        `<div class="alert alert-danger small mb-0">${escapeHtml(message)}</div>`;
}

// Sends the method and params exactly as written. A method that needs or changes the indexer's
// selection goes in the queue of the groups on the selected database, so that neither lands
// inside the other; one that does neither (a ping, the list) never waits behind them.
function sendConsoleRequest() {
    return whileBusy(document.getElementById('console-send-btn'), sendWrittenRequest);
}

async function sendWrittenRequest() {
    const method = document.getElementById('console-method').value.trim();
    const reply = document.getElementById('console-reply');
    if (!method) {
        showConsoleError('Enter a method');
        return;
    }
    const paramsText = document.getElementById('console-params').value.trim();
    let params;
    try {
        params = paramsText ? JSON.parse(paramsText) : {};
    } catch (error) {
        showConsoleError('Invalid JSON in params: ' + error.message);
        return;
    }
    if (isDestructive(method) && !confirm(`Send ${method} with ${JSON.stringify(params)}? ${DESTRUCTIVE_METHODS[method]}`)) {
        reply.innerHTML = `<p class="text-muted small mb-0">Not sent: ${escapeHtml(method)} was not confirmed</p>`;
        return;
    }
    const send = async (operation) => {
        reply.replaceChildren(operation.statusLine(`Sending ${method}...`));
        const start = performance.now();
        const took = () => (performance.now() - start).toFixed(0);
        const remember = (ok) => rememberRequest({ method, params: paramsText, at: Date.now(), took: performance.now() - start, ok });
        try {
            const result = await operation.call(method, params, { sent: offerConsoleRequest });
            remember(true);
            const text = result === undefined ? 'The reply has no result' : JSON.stringify(result, null, 2);
            reply.innerHTML = `
                <p class="small mb-1">${escapeHtml(method)} answered in ${took()}ms</p>
                <pre class="console-json mb-0" tabindex="0" aria-label="Reply to ${escapeHtml(method)}">${escapeHtml(text)}</pre>`;
            // The sidebar follows what the console changed, as after the page's own changes;
            // deleting the selected database shows the overview's placeholder, as Delete does.
            if (changesData(method)) dataChanged();
            if (method === 'db.delete' && params && params.name === pageState.selectedDb) showOverviewPlaceholder();
        } catch (error) {
            remember(false);
            reply.innerHTML = `
                <p class="small mb-1">${escapeHtml(method)} failed after ${took()}ms</p>
                <div class="alert alert-danger small mb-0">Error: ${escapeHtml(error.message)}</div>`;
        }
    };
    if (SELECTION_FREE.has(method)) {
        await send(newOperation('console request'));
    } else {
        await runDbGroup('console request', send, waitingIn(reply));
    }
}

// Ctrl+Enter, or Cmd+Enter on macOS, sends from either box.
function sendConsoleOnCtrlEnter(event) {
    if (isRunShortcut(event)) {
        event.preventDefault();
        sendConsoleRequest();
    }
}

// Each method card gets its Try it button, made from the card's own example request.
function initRequestConsole() {
    const methods = document.getElementById('console-methods');
    for (const card of document.querySelectorAll('#apiAccordion .card-body')) {
        const example = JSON.parse(card.querySelector(':scope > pre > code').textContent);
        const option = document.createElement('option');
        option.value = example.method;
        methods.append(option);
        const button = document.createElement('button');
        button.type = 'button';
        button.className = `btn btn-sm ${isDestructive(example.method) ? 'btn-outline-danger' : 'btn-outline-primary'}`;
        button.innerHTML = '<i class="bi bi-play me-1" aria-hidden="true"></i>Try it';
        button.setAttribute('aria-label', `Try it: ${example.method}`);
        button.addEventListener('click', () => showConsoleRequest(example.method, JSON.stringify(example.params, null, 2)));
        const row = document.createElement('div');
        row.className = 'mt-2';
        row.append(button);
        card.append(row);
    }
    document.getElementById('console-send-btn').addEventListener('click', sendConsoleRequest);
    const methodBox = document.getElementById('console-method');
    methodBox.addEventListener('input', markConsoleSendButton);
    methodBox.addEventListener('keydown', sendConsoleOnCtrlEnter);
    document.getElementById('console-params').addEventListener('keydown', sendConsoleOnCtrlEnter);
}
