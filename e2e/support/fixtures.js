// Test fixtures. `dashboardUrl` is the one place that knows where the page is published: today a
// service started here behind the small proxy; set KELO_DASHBOARD_URL to test a running stack.
import { test as base, expect } from '@playwright/test';
import { guardNetwork } from './cdn.js';
import { FakeIndexer } from './fake-indexer.js';
import { startProxy } from './proxy.js';
import { startService } from './service.js';

export { expect };
export { rpcError, rawReply, connectionFailure, DEFAULT_FIELDS } from './fake-indexer.js';

export const test = base.extend({
  dashboardUrl: [async ({}, use) => {
    if (process.env.KELO_DASHBOARD_URL) {
      await use(process.env.KELO_DASHBOARD_URL);
      return;
    }
    const service = await startService();
    const proxy = await startProxy({ socketPath: service.socketPath, prefix: '/admin/indexer' });
    await use(`${proxy.origin}/admin/indexer/`);
    await proxy.close();
    await service.stop();
  }, { scope: 'worker' }],

  // The name of a CDN file to hand out changed by one byte, as a tampered CDN would.
  cdnTamper: [null, { option: true }],

  context: async ({ context, cdnTamper }, use) => {
    const replace = cdnTamper
      ? (address, bytes) => (address.endsWith(`/${cdnTamper}`) ? Buffer.concat([bytes, Buffer.from('\n')]) : bytes)
      : undefined;
    const refused = await guardNetwork(context, { replace });
    await use(context);
    expect(refused, 'requests that would have left the machine').toEqual([]);
  },

  page: async ({ page }, use) => {
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await use(page);
    expect(errors, 'uncaught errors in the page').toEqual([]);
  },

  indexer: async ({ context, dashboardUrl }, use) => {
    const indexer = new FakeIndexer();
    await context.route(new URL('rpc', dashboardUrl).href, (route) => indexer.handle(route));
    await use(indexer);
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
    },
  };
}

// The calls the page made, as "id method" lines, in id order.
export const callLines = (calls) => [...calls].sort((a, b) => a.id - b.id).map((c) => `${c.id} ${c.method}`);

// Every call the page has issued so far (by its request counter), once all of them have reached the
// fake indexer, in id order. A call the page would have made by now is in this list.
export async function issuedCalls(page, indexer) {
  const last = await page.evaluate(() => requestId - 1);
  await Promise.all(Array.from({ length: last }, (_, i) => indexer.waitForCall((c) => c.id === i + 1)));
  return indexer.calls.filter((c) => c.id <= last).sort((a, b) => a.id - b.id);
}

// Resolves once the page has handled the reply to `method` (its console line is written just before
// the caller resumes, and anything evaluated afterwards runs after that resumption).
export async function replyHandled(page, method) {
  await page.waitForEvent('console', (m) => m.text().startsWith(`[RPC] ${method} completed in `));
  await page.evaluate(() => 0);
}
