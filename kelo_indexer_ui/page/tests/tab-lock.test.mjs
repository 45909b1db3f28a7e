// The lease that the tabs of an origin share where the browser offers no Web Locks: taking it,
// queueing for it in turn, renewing it, giving it up, and what a tab gone away leaves behind.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, pageGlobals, plain } from './load-scripts.mjs';

const page = loadScripts(['client.js', 'tab-lock.js'], pageGlobals());
const LEASE = 1000;
const at = (owner, until) => ({ owner, until });

test('a tab takes the lease when it is free and it is first in the queue, and waits its turn otherwise', () => {
  const claimLease = page('claimLease');
  const cases = [
    { name: 'nothing stored', stored: undefined, taken: true, record: { holder: at('a', 1500), queue: [] } },
    { name: 'held by another', stored: { holder: at('b', 900), queue: [] }, taken: false, record: { holder: at('b', 900), queue: [at('a', 1500)] } },
    { name: 'held by itself', stored: { holder: at('a', 600), queue: [] }, taken: true, record: { holder: at('a', 1500), queue: [] } },
    { name: 'run out', stored: { holder: at('b', 500), queue: [] }, taken: true, record: { holder: at('a', 1500), queue: [] } },
    {
      name: 'free, another first in the queue', stored: { holder: null, queue: [at('b', 900), at('a', 800)] },
      taken: false, record: { holder: null, queue: [at('b', 900), at('a', 1500)] },
    },
    {
      name: 'free, first in the queue', stored: { holder: null, queue: [at('a', 800), at('b', 900)] },
      taken: true, record: { holder: at('a', 1500), queue: [at('b', 900)] },
    },
    {
      name: 'free, the waiter before it gone away', stored: { holder: null, queue: [at('b', 400), at('a', 800)] },
      taken: true, record: { holder: at('a', 1500), queue: [] },
    },
    {
      name: 'held by another, already queued behind a third', stored: { holder: at('b', 900), queue: [at('c', 900), at('a', 700)] },
      taken: false, record: { holder: at('b', 900), queue: [at('c', 900), at('a', 1500)] },
    },
    { name: 'not a record', stored: 'locked', taken: true, record: { holder: at('a', 1500), queue: [] } },
    {
      name: 'entries that are not entries', stored: { holder: { owner: 7, until: 'later' }, queue: [null, at('b', 'x'), 3] },
      taken: true, record: { holder: at('a', 1500), queue: [] },
    },
  ];
  for (const { name, stored, taken, record } of cases) {
    assert.deepEqual(plain(claimLease(stored, 'a', 500, LEASE)), { record, taken }, name);
  }
});

test('the holder renews its lease, unless it ran out and another tab has it', () => {
  const renewLease = page('renewLease');
  assert.deepEqual(plain(renewLease({ holder: at('a', 600), queue: [at('b', 900)] }, 'a', 500, LEASE)),
    { record: { holder: at('a', 1500), queue: [at('b', 900)] }, held: true });
  // Lapsed, and the next in the queue took it: the lapsed holder does not queue behind.
  assert.deepEqual(plain(renewLease({ holder: at('b', 1400), queue: [] }, 'a', 500, LEASE)),
    { record: { holder: at('b', 1400), queue: [] }, held: false });
});

test('giving up leaves the lease free and the queue without the tab', () => {
  const releaseLease = page('releaseLease');
  assert.deepEqual(plain(releaseLease({ holder: at('a', 900), queue: [at('b', 900)] }, 'a', 500)),
    { holder: null, queue: [at('b', 900)] });
  // A waiter that gives up keeps the holder's lease as it was.
  assert.deepEqual(plain(releaseLease({ holder: at('b', 900), queue: [at('a', 900), at('c', 900)] }, 'a', 500)),
    { holder: at('b', 900), queue: [at('c', 900)] });
});
