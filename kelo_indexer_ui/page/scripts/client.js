// The client core: the one function every JSON-RPC call to the indexer goes through, and the
// queue and lock that keep the groups of calls on the indexer's selected database apart.

/* global statusLineHtml */
/* exported rpcCall, runDbGroup, waitingIn */

const BASE_PATH = window.BASE_PATH || '';
let requestId = 1;

// The address the page's calls go to, shown in the API pane for use outside the browser.
const RPC_ENDPOINT = location.origin + BASE_PATH + '/rpc';

// db.info, schema.get, search.query, doc.add_batch, index.commit and index.reload act on
// the indexer's one selected database, so a group that starts with db.select runs only
// after the previous group's last call; otherwise a later selection could slip in between.
// The page's own groups queue here; a Web Lock named after the endpoint also keeps out the
// groups of this browser's other tabs. Browsers offer locks to secure pages only, so over
// plain http to another host the queue is all there is.
const DB_GROUP_LOCK = `${RPC_ENDPOINT} selected database`;
let dbGroupTail = Promise.resolve();
let dbGroupsUnfinished = 0;
let runningDbTask = null;

function waitingText() {
    return runningDbTask
        ? `Waiting for the running ${runningDbTask} to finish...`
        : 'Waiting for another tab using this indexer to finish...';
}

// `task` names the group in the waiting lines of the groups behind it. When the group has
// to wait, showWaiting(text) shows why and returns what to do once the group may start.
function runDbGroup(task, group, showWaiting = () => () => {}) {
    let stopWaiting = null;
    const wait = () => {
        if (!stopWaiting) stopWaiting = showWaiting(waitingText());
    };
    if (dbGroupsUnfinished > 0) wait();
    dbGroupsUnfinished += 1;
    const start = async () => {
        if (stopWaiting) stopWaiting();
        runningDbTask = task;
        try {
            return await group();
        } finally {
            runningDbTask = null;
        }
    };
    const run = dbGroupTail.then(() => holdingIndexerLock(start, wait))
        .finally(() => { dbGroupsUnfinished -= 1; });
    dbGroupTail = run.catch(() => {});
    return run;
}

// Only the head of the page's queue asks for the lock, so the page's own order stands.
async function holdingIndexerLock(start, onBusy) {
    if (!navigator.locks) return start();
    const taken = await navigator.locks.request(DB_GROUP_LOCK, { ifAvailable: true },
        async (lock) => lock && { result: await start() });
    if (taken) return taken.result;
    onBusy();
    return navigator.locks.request(DB_GROUP_LOCK, start);
}

// For a group whose container shows the waiting line: once the group starts, the container
// gets back what it held and its visibility, unless something else has written it since.
function waitingIn(container) {
    return (text) => {
        const held = [...container.childNodes];
        const wasHidden = container.classList.contains('d-none');
        container.innerHTML = statusLineHtml(text);
        container.classList.remove('d-none');
        const line = container.firstElementChild;
        return () => {
            if (line.parentNode !== container) return;
            container.replaceChildren(...held);
            container.classList.toggle('d-none', wasHidden);
        };
    };
}

// `sent` receives the exact text posted, for the copy buttons.
async function rpcCall(method, params = {}, timeout = 60000, sent = () => {}) {
    const start = performance.now();
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeout);
    const id = requestId++;
    try {
        const body = JSON.stringify({ jsonrpc: '2.0', id, method, params });
        sent(body);
        const response = await fetch(BASE_PATH + '/rpc', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body,
            signal: controller.signal,
        });
        // An HTTP error status with a JSON-RPC body is judged by the body.
        const data = await response.json();
        if (data.error) {
            throw new Error(data.error.message || 'RPC Error');
        }
        const duration = performance.now() - start;
        console.log(`[RPC] ${method} completed in ${duration.toFixed(0)}ms`);
        return data.result;
    } catch (error) {
        if (controller.signal.aborted) {
            throw new Error(`Request timeout after ${timeout}ms`);
        }
        throw error;
    } finally {
        clearTimeout(timer);
    }
}
