// Test fixtures. Each Playwright worker runs its own real stack (support/stack.js): nginx publishes
// the page under "/admin/indexer/" and routes "/admin/indexer/rpc" to the development indexer.
// The worker's tests run one after another and each starts from an indexer without databases.
import { test as base, expect } from '@playwright/test';
import { guardNetwork } from './network.js';
import { ObservedIndexer } from './observed-indexer.js';
import { startStack } from './stack.js';

// The page's own globals that a test reads or calls in the page (page.evaluate).
/* global requestId */

export { expect };
export { rpcError, rawReply, connectionFailure } from './observed-indexer.js';
export { DEFAULT_FIELDS } from './indexer-client.js';

export const test = base.extend({
  stack: [async ({}, use) => {
    const stack = await startStack();
    await use(stack);
    const { code, signal } = await stack.stop();
    if (code !== 0) throw new Error(`the stack stopped with ${signal || `status ${code}`}:\n${stack.log()}`);
  }, { scope: 'worker', timeout: 120000 }],

  dashboardUrl: [async ({ stack }, use) => {
    await use(stack.dashboardUrl);
  }, { scope: 'worker' }],

  // What the former CDN does with a request: "refused" or "unanswered" (support/network.js).
  cdn: ['refused', { option: true }],

  context: async ({ context, cdn }, use) => {
    const left = await guardNetwork(context, { cdn });
    await use(context);
    expect(left, 'requests that would have left the machine').toEqual([]);
  },

  // Every content-security-policy violation in any page or frame of the context. The policy is
  // as strict as the page allows, so any violation is a fault of the page or of the policy; a test
  // that makes one on purpose takes it out of the list.
  cspViolations: [async ({ context }, use) => {
    const violations = [];
    await context.exposeBinding('keloReportCspViolation', ({ frame }, violation) => {
      violations.push({ ...violation, frame: frame.url() });
    });
    await context.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        window.keloReportCspViolation({
          directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample, source: `${e.sourceFile}:${e.lineNumber}`,
        });
      });
    });
    await use(violations);
    expect(violations, 'content-security-policy violations').toEqual([]);
  }, { auto: true }],

  page: async ({ page }, use) => {
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await use(page);
    expect(errors, 'uncaught errors in the page').toEqual([]);
  },

  // Set up for every test, so none sees what an earlier one left in the indexer.
  indexer: [async ({ context, stack }, use) => {
    const indexer = new ObservedIndexer(stack.rpcUrl);
    await indexer.deleteEveryDatabase();
    await context.route(stack.rpcUrl, (route) => indexer.handle(route));
    await use(indexer);
  }, { auto: true }],

  // A second browser profile beside the test's own: a context of its own, whose calls to the
  // indexer are recorded with the others. An uncaught error in one of its pages fails the test.
  otherProfile: async ({ browser, stack, indexer }, use) => {
    const context = await browser.newContext();
    const refused = await guardNetwork(context);
    const errors = [];
    context.on('page', (page) => page.on('pageerror', (error) => errors.push(error.message)));
    await context.route(stack.rpcUrl, (route) => indexer.handle(route));
    await use(context);
    await context.close();
    expect(refused, 'requests that would have left the machine').toEqual([]);
    expect(errors, 'uncaught errors in the other profile').toEqual([]);
  },

  // Every dialog, accepted; confirm answers are taken from `confirmAnswers` in order (default yes).
  dialogs: async ({ page }, use) => {
    const dialogs = [];
    Object.defineProperty(dialogs, 'confirmAnswers', { value: [], enumerable: false });
    page.on('dialog', async (dialog) => {
      dialogs.push({ type: dialog.type(), message: dialog.message() });
      if (dialog.type() === 'confirm' && dialogs.confirmAnswers.length && !dialogs.confirmAnswers.shift()) {
        await dialog.dismiss();
      } else {
        await dialog.accept();
      }
    });
    await use(dialogs);
  },
});

// The dashboard's controls, by the ids the page gives them.
export function dashboard(page) {
  return {
    status: page.locator('#server-status'),
    dot: page.locator('#status-dot'),
    uptime: page.locator('#uptime'),
    dbCount: page.locator('#db-count'),
    totalDocs: page.locator('#total-docs'),
    selector: page.locator('#db-selector'),
    deleteButton: page.locator('#deleteDbBtn'),
    overview: page.locator('#db-overview-content'),
    queryResults: page.locator('#query-results'),
    docsInput: page.locator('#docs-input'),
    docsResults: page.locator('#docs-results'),
    modal: page.locator('#createDbModal'),
    createError: page.locator('#create-db-error'),
    tab: (name) => page.getByRole('tab', { name }),
    async openTab(name) {
      const tab = page.getByRole('tab', { name });
      await tab.click();
      await expect(tab).toHaveAttribute('aria-selected', 'true');
      // The pane has faded in.
      await expect(page.locator(`#${await tab.getAttribute('aria-controls')}`)).toHaveCSS('opacity', '1');
    },
    async runQuery({ type = 'all', field = '', value = '', limit = '10' } = {}) {
      await this.openTab('Query');
      await page.locator('#query-type').selectOption(type);
      await page.locator('#query-field').fill(field);
      await page.locator('#query-value').fill(value);
      await page.locator('#query-limit').fill(limit);
      await page.getByRole('button', { name: 'Execute Query' }).click();
    },
    async addDocuments(text) {
      await this.openTab('Documents');
      await this.docsInput.fill(text);
      await page.getByRole('button', { name: 'Add Documents' }).click();
    },
    async openCreateModal() {
      await page.getByRole('button', { name: 'New Database' }).click();
      await expect(this.modal).toBeVisible();
      await expect(this.modal).toHaveCSS('opacity', '1');
      // The framework moves the focus into the dialog once its transition has ended, which on a
      // slow machine comes after the opacity is 1: a control focused before then loses the focus.
      await expect.poll(() => this.modal.evaluate((m) => m.contains(document.activeElement))).toBe(true);
    },
  };
}

// The dashboard, loaded, once its overview shows `db` (the database the page selected).
export async function openDashboard(page, dashboardUrl, db) {
  await page.goto(dashboardUrl);
  const d = dashboard(page);
  await expect(d.overview).toContainText(`Database: ${db}`);
  return d;
}

// The calls the page made, as "id method" lines, in id order.
export const callLines = (calls) => [...calls].sort((a, b) => a.id - b.id).map((c) => `${c.id} ${c.method}`);

// Every call the page has issued so far (by its request counter), once all of them have reached the
// route, in id order. A call the page would have made by now is in this list.
export async function issuedCalls(page, indexer) {
  const last = await page.evaluate(() => requestId - 1);
  const ofPage = (c) => c.page === page && c.id <= last;
  await Promise.all(Array.from({ length: last }, (_, i) => indexer.waitForCall((c) => ofPage(c) && c.id === i + 1)));
  return indexer.calls.filter(ofPage).sort((a, b) => a.id - b.id);
}

// Every group the page had queued on the selected database has sent its calls once the group of
// the Count Only button, queued behind them, has its answer; resolves with the page's calls by then.
export async function queuedGroupsSent(page, indexer) {
  const counted = page.waitForEvent('console', (m) => m.text().startsWith('[RPC] search.count completed in '));
  // Clicked from script: the Query pane need not be the one shown.
  await page.locator('#query-count-btn').evaluate((button) => button.click());
  await counted;
  return issuedCalls(page, indexer);
}

// The entries of a page's session history, less the blank page a new tab opens with.
export const historyEntries = (page) => page.evaluate(() => history.length - 1);

// Resolves once the page has handled the reply to `method` (its console line is written just before
// the caller resumes, and anything evaluated afterwards runs after that resumption).
export async function replyHandled(page, method) {
  await page.waitForEvent('console', (m) => m.text().startsWith(`[RPC] ${method} completed in `));
  await page.evaluate(() => 0);
}

// What a user can start that runs a group of calls on the selected database: how to start it with
// `current` selected, the container that shows its waiting line, its calls ("db.select" with the
// name) and what it settles to. `other` is another database; `current` holds `found` documents.
export function dbGroupActions({ current, other, found }) {
  return [
    {
      name: 'a selection',
      act: async (d) => {
        await d.selector.selectOption(other);
        await d.openTab('Overview');
      },
      waitingIn: (d) => d.overview,
      calls: [`db.select ${other}`, 'db.info', 'schema.get'],
      settled: (d) => expect(d.overview).toContainText(`Database: ${other}`),
    },
    {
      name: 'a query',
      act: (d) => d.runQuery(),
      waitingIn: (d) => d.queryResults,
      calls: [`db.select ${current}`, 'search.query'],
      settled: (d) => expect(d.queryResults).toContainText(`Found ${found} document(s)`),
    },
    {
      name: 'an addition of documents',
      act: (d) => d.addDocuments('[{"id": "new"}]'),
      waitingIn: (d) => d.docsResults,
      calls: [`db.select ${current}`, 'doc.add_batch', 'index.commit', 'index.reload'],
      settled: (d) => expect(d.docsResults).toHaveText('Successfully added 1 document(s)'),
    },
  ];
}
