// The client core: the one function every JSON-RPC call to the indexer goes through, what each
// method needs of the indexer's selected database, the operations the operator can cancel, and
// the queue and lock that keep the groups of calls on the selected database apart.

/* global holdingTabLock, statusLine */
/* exported ACTS_ON_SELECTION, rpcCall, runDbGroup, waitingIn */

const BASE_PATH = window.BASE_PATH || '';
let requestId = 1;

// The address the page's calls go to, shown in the API pane for use outside the browser.
const RPC_ENDPOINT = location.origin + BASE_PATH + '/rpc';

// What each method needs of the indexer's one selected database. The methods that act on it go
// in a group that starts with db.select, and a copied request of one selects first.
const ACTS_ON_SELECTION = new Set([
    'db.info', 'schema.get', 'doc.add', 'doc.add_batch', 'doc.delete', 'index.commit', 'index.reload',
    'search.query', 'search.count',
]);
// Those that neither act on the selection nor change it never wait behind a group.
const SELECTION_FREE = new Set(['server.ping', 'server.stats', 'db.list', 'rpc.discover']);
// Those that change no data (db.select changes only the selection); any other may.
const CHANGES_NO_DATA = new Set([...SELECTION_FREE, 'db.select', 'db.info', 'schema.get', 'search.query', 'search.count']);
const changesData = (method) => !CHANGES_NO_DATA.has(method);

const cancelledBeforeStart = (task) => new Error(`The ${task} was cancelled before it started`);
// A cancelled call may still be carried out by the indexer, which has it already.
const cancelledText = (method) => `Cancelled before the indexer answered ${method}`
    + (changesData(method) ? '; it may still carry it out' : '');

// `sent` receives the exact text posted, for the copy buttons; `signal` cancels the call.
async function rpcCall(method, params = {}, timeout = 60000, { sent = () => {}, signal } = {}) {
    const start = performance.now();
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
        timedOut = true;
        controller.abort();
    }, timeout);
    const cancel = () => controller.abort();
    signal?.addEventListener('abort', cancel);
    const id = requestId++;
    try {
        const body = JSON.stringify({ jsonrpc: '2.0', id, method, params });
        sent(body);
        if (signal?.aborted) cancel();
        const response = await fetch(BASE_PATH + '/rpc', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body,
            signal: controller.signal,
        });
        const text = await response.text();
        // An HTTP error status with a JSON-RPC body is judged by the body; without one, the
        // status says what answered instead, such as a proxy that found no indexer.
        const status = `HTTP ${response.status} ${response.statusText}`.trim();
        let data;
        try {
            data = JSON.parse(text);
        } catch {
            throw new Error(`${status}: the indexer did not answer with JSON`);
        }
        if (data === null || typeof data !== 'object') {
            throw new Error(`${status}: the indexer did not answer with a JSON-RPC reply`);
        }
        if (data.error) {
            throw new Error(data.error.message || 'RPC Error');
        }
        const duration = performance.now() - start;
        console.log(`[RPC] ${method} completed in ${duration.toFixed(0)}ms`);
        return data.result;
    } catch (error) {
        if (controller.signal.aborted) {
            throw new Error(timedOut ? `Request timeout after ${timeout}ms` : cancelledText(method));
        }
        throw error;
    } finally {
        clearTimeout(timer);
        signal?.removeEventListener('abort', cancel);
    }
}

// One operation the operator started, with one Cancel for all its calls. `call` is rpcCall under
// the operation's cancel; a call made with `abortable: false` runs to its answer, so that a load
// can stop between batches rather than in one. `statusLine(text)` shows the operation running,
// with its Cancel.
function newOperation(task) {
    const controller = new AbortController();
    const operation = {
        task,
        signal: controller.signal,
        cancel: () => controller.abort(),
        // What the lock it holds needs before each call (a lease to renew); nothing by default.
        beforeCall: async () => {},
        async call(method, params = {}, { sent, abortable = true } = {}) {
            if (abortable && controller.signal.aborted) throw new Error(`Cancelled before ${method} was sent`);
            await operation.beforeCall();
            return rpcCall(method, params, undefined, { sent, signal: abortable ? controller.signal : undefined });
        },
        statusLine: (text) => statusLine(text, operation),
    };
    return operation;
}

// db.info, schema.get, search.query, doc.add_batch, index.commit and index.reload act on
// the indexer's one selected database, so a group that starts with db.select runs only
// after the previous group's last call; otherwise a later selection could slip in between.
// The page's own groups queue here; a lock named after the endpoint also keeps out the groups
// of this browser's other tabs: a Web Lock where the browser offers them (secure pages only),
// else a lease in the origin's storage (tab-lock.js).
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
// `group(operation)` makes its calls through operation.call, so that its Cancel reaches them;
// a group cancelled before its turn sends nothing. A caller that offers the Cancel before the
// group starts makes the operation itself.
function runDbGroup(task, group, showWaiting = () => () => {}, operation = newOperation(task)) {
    let stopWaiting = null;
    const wait = () => {
        if (!stopWaiting) stopWaiting = showWaiting(waitingText());
    };
    if (dbGroupsUnfinished > 0) wait();
    dbGroupsUnfinished += 1;
    const start = async () => {
        if (stopWaiting) stopWaiting();
        if (operation.signal.aborted) throw cancelledBeforeStart(task);
        runningDbTask = task;
        try {
            return await group(operation);
        } finally {
            runningDbTask = null;
        }
    };
    const cancelled = new Promise((resolve) => operation.signal.addEventListener('abort', resolve));
    const previous = dbGroupTail;
    const run = (async () => {
        // Cancelled while the page's earlier groups run, it leaves the queue at once.
        await Promise.race([previous, cancelled]);
        if (operation.signal.aborted) throw cancelledBeforeStart(task);
        return holdingIndexerLock(operation, start, wait);
    })().finally(() => { dbGroupsUnfinished -= 1; });
    // The next group waits for the earlier ones as well, however this one ended.
    dbGroupTail = Promise.allSettled([previous, run]);
    return run;
}

// Only the head of the page's queue asks for the lock, so the page's own order stands. A frame
// that the browser keeps from storage (framed by a host page of another site, where third-party
// storage is blocked) is refused every lock: there the page's own queue alone orders its groups.
async function holdingIndexerLock(operation, start, onBusy) {
    if (!navigator.locks) return holdingTabLock(DB_GROUP_LOCK, operation, start, onBusy);
    let asked = false;
    let taken;
    try {
        taken = await navigator.locks.request(DB_GROUP_LOCK, { ifAvailable: true },
            async (lock) => {
                asked = true;
                return lock && { result: await start() };
            });
    } catch (error) {
        if (asked || error.name !== 'SecurityError') throw error;
        return start();
    }
    if (taken) return taken.result;
    onBusy();
    try {
        return await navigator.locks.request(DB_GROUP_LOCK, { signal: operation.signal }, start);
    } catch (error) {
        if (operation.signal.aborted && error.name === 'AbortError') throw cancelledBeforeStart(operation.task);
        throw error;
    }
}

// For a group whose container shows the waiting line: once the group starts, the container
// gets back what it held and its visibility, unless something else has written it since.
function waitingIn(container) {
    return (text) => {
        const held = [...container.childNodes];
        const wasHidden = container.classList.contains('d-none');
        const line = statusLine(text);
        container.replaceChildren(line);
        container.classList.remove('d-none');
        return () => {
            if (line.parentNode !== container) return;
            container.replaceChildren(...held);
            container.classList.toggle('d-none', wasHidden);
        };
    };
}
