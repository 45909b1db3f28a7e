// The lock that keeps the groups of this browser's tabs apart where the browser offers no Web Locks
// (a page served over plain http from another machine). The tabs of an origin share a lease in
// IndexedDB, whose read-write transactions run one at a time across tabs, so that taking the lease
// is one step no other tab can come between. The holder renews it while its group runs, so a tab
// that closes or hangs keeps the others waiting for one lease at most. Waiting tabs queue in the
// same record and take their turns in order; a release wakes them through a BroadcastChannel, and
// they look again every quarter lease in any case.

/* global cancelledBeforeStart */
/* exported claimLease, holdingTabLock, releaseLease, renewLease */

// Tests shorten the lease so that a tab gone away is seen in a second.
const TAB_LOCK_LEASE_MS = Number(window.KELO_TAB_LOCK_LEASE_MS) || 10000;

// A record as stored: { holder: entry or null, queue: [entry...] }, each entry { owner, until }
// with `until` in milliseconds since the epoch. Storage is outside input: what is not an entry,
// or has run out, counts as nothing.
const isEntry = (entry) => entry !== null && typeof entry === 'object' && typeof entry.owner === 'string'
    && Number.isFinite(entry.until);

function liveLease(stored, now) {
    const record = stored !== null && typeof stored === 'object' ? stored : {};
    const holder = isEntry(record.holder) && record.holder.until > now ? record.holder : null;
    const queue = Array.isArray(record.queue) ? record.queue.filter((e) => isEntry(e) && e.until > now) : [];
    return { holder, queue };
}

// The lease for `owner` when it is free and `owner` is first in the queue, or holds it already;
// otherwise `owner` keeps its place in the queue, or joins at the end, for another lease.
function claimLease(stored, owner, now, leaseMs) {
    const { holder, queue } = liveLease(stored, now);
    const until = now + leaseMs;
    if (holder ? holder.owner === owner : queue.length === 0 || queue[0].owner === owner) {
        return { record: { holder: { owner, until }, queue: queue.filter((e) => e.owner !== owner) }, taken: true };
    }
    const waiting = queue.some((e) => e.owner === owner)
        ? queue.map((e) => (e.owner === owner ? { owner, until } : e))
        : [...queue, { owner, until }];
    return { record: { holder, queue: waiting }, taken: false };
}

// The holder's lease for another term; `held` is false when it had run out and is another's now.
function renewLease(stored, owner, now, leaseMs) {
    const claimed = claimLease(stored, owner, now, leaseMs);
    return claimed.taken ? { record: claimed.record, held: true } : { record: liveLease(stored, now), held: false };
}

// The lease and the place in the queue given up.
function releaseLease(stored, owner, now) {
    const { holder, queue } = liveLease(stored, now);
    return { holder: holder && holder.owner !== owner ? holder : null, queue: queue.filter((e) => e.owner !== owner) };
}

let tabLockId = null;
let tabLockDatabase = null;
let tabLockChannel;
const tabLockWaiters = new Set();

// This page's name in the records, different in every page.
function tabOwner() {
    tabLockId = tabLockId || Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('-');
    return tabLockId;
}

// A promise of the database of leases, or of null where the browser keeps no IndexedDB.
function leaseDatabase() {
    tabLockDatabase = tabLockDatabase || new Promise((resolve) => {
        try {
            const request = indexedDB.open('kelo_indexer_ui locks', 1);
            request.onupgradeneeded = () => request.result.createObjectStore('leases');
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => resolve(null);
        } catch {
            resolve(null);
        }
    });
    return tabLockDatabase;
}

// The channel the releases are announced on, or null without BroadcastChannel.
function releases() {
    if (tabLockChannel === undefined) {
        tabLockChannel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('kelo_indexer_ui locks') : null;
        if (tabLockChannel) tabLockChannel.onmessage = () => { for (const wake of tabLockWaiters) wake(); };
    }
    return tabLockChannel;
}

// Reads the lease `name` and writes what change(stored, now) makes of it in one read-write
// transaction; resolves with the change's `result`.
function changeLease(database, name, change) {
    return new Promise((resolve, reject) => {
        const transaction = database.transaction('leases', 'readwrite');
        const leases = transaction.objectStore('leases');
        let result;
        const read = leases.get(name);
        read.onsuccess = () => {
            const changed = change(read.result, Date.now());
            result = changed.result;
            leases.put(changed.record, name);
        };
        transaction.oncomplete = () => resolve(result);
        transaction.onerror = () => reject(transaction.error);
        transaction.onabort = () => reject(transaction.error);
    });
}

// Resolves at the next release in another tab, after a quarter lease at most, or at once when
// the operation is cancelled.
function nextLook(signal) {
    return new Promise((resolve) => {
        const done = () => {
            clearTimeout(timer);
            tabLockWaiters.delete(done);
            signal.removeEventListener('abort', done);
            resolve();
        };
        const timer = setTimeout(done, TAB_LOCK_LEASE_MS / 4);
        tabLockWaiters.add(done);
        signal.addEventListener('abort', done);
    });
}

// Runs start() holding the lease `name`, as holdingIndexerLock does with a Web Lock: onBusy() once
// if it has to wait first.
async function holdingTabLock(name, operation, start, onBusy) {
    const database = await leaseDatabase();
    if (!database) return start();
    const owner = tabOwner();
    const release = () => changeLease(database, name, (stored, now) => ({ record: releaseLease(stored, owner, now) }));
    try {
        let waited = false;
        releases();
        while (!(await changeLease(database, name, (stored, now) => {
            const { record, taken } = claimLease(stored, owner, now, TAB_LOCK_LEASE_MS);
            return { record, result: taken };
        }))) {
            if (!waited) onBusy();
            waited = true;
            await nextLook(operation.signal);
            if (operation.signal.aborted) {
                await release();
                throw cancelledBeforeStart(operation.task);
            }
        }
    } catch (error) {
        if (operation.signal.aborted) throw error;
        // The storage failed: the page's own queue is all there is.
        console.warn('The lock shared with other tabs is unavailable:', error);
        return start();
    }

    let renewedAt = Date.now();
    const renew = async () => {
        renewedAt = Date.now();
        try {
            const held = await changeLease(database, name, (stored, now) => {
                const { record, held: kept } = renewLease(stored, owner, now, TAB_LOCK_LEASE_MS);
                return { record, result: kept };
            });
            // A page whose timers were held back for longer than a lease (hidden long enough
            // for the browser to throttle it) may have lost it to another tab.
            if (!held) console.warn(`The lease on ${name} ran out and another tab took it`);
        } catch (error) {
            console.warn('The lease could not be renewed:', error);
        }
    };
    const renewal = setInterval(renew, TAB_LOCK_LEASE_MS / 4);
    // Renewed before a call too, as calls go on where timers are throttled.
    operation.beforeCall = () => (Date.now() - renewedAt >= TAB_LOCK_LEASE_MS / 4 ? renew() : Promise.resolve());
    try {
        return await start();
    } finally {
        clearInterval(renewal);
        operation.beforeCall = async () => {};
        await release().catch(() => {});
        if (releases()) releases().postMessage(name);
    }
}
