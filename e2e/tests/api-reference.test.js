// The API Docs pane: static reference cards in an accordion, the OpenRPC download and the endpoint.
import { readFileSync } from 'node:fs';
import { test, expect, dashboard, rpcError } from '../support/fixtures.js';

const GROUPS = [
  { name: 'Server', id: 'apiServer', icon: 'bi-hdd-rack', badge: '4 methods',
    methods: ['rpc.discover', 'server.ping', 'server.stats', 'server.exit'] },
  { name: 'Database', id: 'apiDatabase', icon: 'bi-database', badge: '6 methods',
    methods: ['db.list', 'db.create', 'db.delete', 'db.close', 'db.select', 'db.info'] },
  { name: 'Schema', id: 'apiSchema', icon: 'bi-diagram-3', badge: '1 method', methods: ['schema.get'] },
  { name: 'Documents', id: 'apiDocuments', icon: 'bi-file-earmark-text', badge: '3 methods',
    methods: ['doc.add', 'doc.add_batch', 'doc.delete'] },
  { name: 'Index', id: 'apiIndex', icon: 'bi-arrow-repeat', badge: '2 methods', methods: ['index.commit', 'index.reload'] },
  { name: 'Search', id: 'apiSearch', icon: 'bi-search', badge: '2 methods', methods: ['search.query', 'search.count'] },
];

const DESTRUCTIVE = ['server.exit', 'db.delete', 'doc.delete'];

// The `params` of each card's example request, as the page writes them.
const EXAMPLE_PARAMS = {
  'rpc.discover': '{}',
  'server.ping': '{}',
  'server.stats': '{}',
  'server.exit': '{}',
  'db.list': '{}',
  'db.create': '{"name":"my_db","schema":{"fields":[{"name":"title","type":"text","stored":true,"indexed":true}]}}',
  'db.delete': '{"name":"my_db"}',
  'db.close': '{"name":"my_db"}',
  'db.select': '{"name":"my_db"}',
  'db.info': '{}',
  'schema.get': '{}',
  'doc.add': '{"document":{"title":"Hello","body":"World"}}',
  'doc.add_batch': '{"documents":[{"title":"Doc 1"},{"title":"Doc 2"}]}',
  'doc.delete': '{"field":"id","value":"doc_123"}',
  'index.commit': '{}',
  'index.reload': '{}',
  'search.query': '{"query":{"type":"match","field":"title","value":"hello"},"limit":10}',
  'search.count': '{"query":{"type":"all"}}',
};

// Each card as text: name and colour, parameter line or rows, extra lines, returns.
async function cardsOf(pane) {
  return pane.locator('#apiAccordion .accordion-body > .card.mb-2 > .card-body.p-2').evaluateAll((bodies) => bodies.map((body) => {
    const name = body.querySelector(':scope > h6.mb-1 > code');
    const table = body.querySelector(':scope > table.table.table-sm.small.mb-2');
    return {
      method: name.textContent,
      colour: name.className,
      params: table
        ? [...table.querySelectorAll('tr')].map((tr) => [...tr.children].map((cell) => cell.textContent).join(' | '))
        : body.querySelector(':scope > p:nth-of-type(2)').textContent,
      request: body.querySelector(':scope > pre.bg-dark.p-2.rounded.small.mb-0 > code').textContent,
    };
  }));
}

test.describe('API reference', () => {
  test.beforeEach(async ({ page, dashboardUrl, indexer }) => {
    await page.goto(dashboardUrl);
    await dashboard(page).openTab('API Docs');
  });

  test('the header, the download button, the intro and the endpoint', async ({ page, dashboardUrl }) => {
    const pane = page.locator('#tab-api');
    const header = pane.locator(':scope > .d-flex.justify-content-between.align-items-center.mb-3');
    await expect(header.locator('h6.mb-0')).toHaveText('JSON-RPC 2.0 API Documentation');
    const download = header.locator('button.btn.btn-sm.btn-outline-primary');
    await expect(download).toHaveText('Download OpenRPC JSON');
    await expect(download.locator('i.bi.bi-download')).toHaveCount(1);
    const intro = pane.locator(':scope > p.text-muted.small.mb-3');
    await expect(intro).toHaveText('All methods are available via POST /rpc using the JSON-RPC 2.0 protocol.');
    await expect(intro.locator('code')).toHaveText('POST /rpc');
    // Below the intro, the address behind the proxy, as a terminal needs it.
    await expect(pane.locator(':scope > p + div .input-group')).toHaveCount(1);
    await expect(page.getByLabel('Endpoint')).toHaveValue(new URL('rpc', dashboardUrl).href);
  });

  test('six groups in order, each badge counting its cards', async ({ page }) => {
    const items = page.locator('#apiAccordion > .accordion-item');
    const shown = await items.evaluateAll((all) => all.map((item) => {
      const button = item.querySelector('h2.accordion-header > button.accordion-button');
      const body = item.querySelector(':scope > .accordion-collapse.collapse');
      return {
        name: [...button.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(''),
        id: body.id,
        icon: [...button.querySelector('i.bi').classList].filter((c) => c.startsWith('bi-')).join(' '),
        badge: button.querySelector('.badge.bg-secondary.ms-2').textContent,
        methods: [...body.querySelectorAll('.card h6 code')].map((code) => code.textContent),
        target: button.dataset.bsTarget,
        parent: body.dataset.bsParent,
      };
    }));
    expect(shown).toEqual(GROUPS.map((g) => ({ ...g, target: `#${g.id}`, parent: '#apiAccordion' })));
    for (const { badge, methods } of shown) {
      const count = Number(badge.split(' ')[0]);
      expect(count).toBe(methods.length);
      expect(badge).toBe(count === 1 ? '1 method' : `${count} methods`);
    }
  });

  test('the groups open one at a time', async ({ page }) => {
    const header = (name) => page.locator('#apiAccordion .accordion-button', { hasText: name });
    const openBodies = () => page.locator('#apiAccordion .accordion-collapse.show').evaluateAll((els) => els.map((e) => e.id));
    // Once the collapse animation has ended, only the expected group is shown.
    const expectOpen = async (ids) => {
      await expect(page.locator('#apiAccordion .collapsing')).toHaveCount(0);
      expect(await openBodies()).toEqual(ids);
      for (const { name, id } of GROUPS) {
        await expect(header(name)).toHaveAttribute('aria-expanded', String(ids.includes(id)));
        await (ids.includes(id) ? expect(page.locator(`#${id}`)).toBeVisible() : expect(page.locator(`#${id}`)).toBeHidden());
      }
    };
    await expectOpen([]);
    // Each group in turn closes the one opened before it.
    for (const { name, id } of GROUPS) {
      await header(name).click();
      await expectOpen([id]);
    }
    await header('Server').click();
    await expectOpen(['apiServer']);
    await header('Server').click();
    await expectOpen([]);
  });

  test('every example request is one line of JSON: jsonrpc, method, params, id', async ({ page }) => {
    const cards = await cardsOf(page.locator('#tab-api'));
    expect(cards.map((c) => c.method)).toEqual(Object.keys(EXAMPLE_PARAMS));
    for (const { method, request } of cards) {
      const parsed = JSON.parse(request);
      expect(Object.keys(parsed), method).toEqual(['jsonrpc', 'method', 'params', 'id']);
      expect(parsed, method).toEqual({ jsonrpc: '2.0', method, params: JSON.parse(EXAMPLE_PARAMS[method]), id: 1 });
      // Compact: the text is exactly what the parsed value writes back.
      expect(request, method).toBe(JSON.stringify(parsed));
    }
  });

  test('destructive methods are marked in red, the others in blue', async ({ page }) => {
    const cards = await cardsOf(page.locator('#tab-api'));
    for (const { method, colour } of cards) {
      expect(colour, method).toBe(DESTRUCTIVE.includes(method) ? 'text-danger' : 'text-info');
    }
  });

  test('parameters, as a line or a table', async ({ page }) => {
    const cards = Object.fromEntries((await cardsOf(page.locator('#tab-api'))).map((c) => [c.method, c.params]));
    const head = 'Param | Type | Description';
    const needsSelect = 'Parameters: None (requires db.select first)';
    expect(cards).toEqual({
      'rpc.discover': 'Parameters: None',
      'server.ping': 'Parameters: None',
      'server.stats': 'Parameters: None',
      'server.exit': 'Parameters: None',
      'db.list': 'Parameters: None',
      'db.create': [head, 'name | string | Database name', 'schema | object | Schema with fields array'],
      'db.delete': [head, 'name | string | Database name to delete'],
      'db.close': [head, 'name | string | Database name to close'],
      'db.select': [head, 'name | string | Database name to select'],
      'db.info': needsSelect,
      'schema.get': needsSelect,
      'doc.add': [head, 'document | object | Document fields matching the schema'],
      'doc.add_batch': [head, 'documents | array | Array of document objects'],
      'doc.delete': [head, 'field | string | Field name to match', 'value | string|number | Value to match for deletion'],
      'index.commit': needsSelect,
      'index.reload': needsSelect,
      'search.query': [head, 'query | object | Query definition (see types below)',
        'limit | integer | Max results (default: 10)', 'offset | integer | Skip results (default: 0)'],
      'search.count': [head, 'query | object | Query definition (same types as search.query)'],
    });
  });

  const cardTexts = [
    {
      method: 'rpc.discover',
      lines: [
        'Returns the OpenRPC discovery document describing all available methods.',
        'Parameters: None',
        'Returns: OpenRPC 1.2.6 specification object',
      ],
    },
    {
      method: 'db.list',
      lines: [
        'List all available databases/indexes with document counts and sizes.',
        'Parameters: None',
        'Returns: {"databases": [{"name": "...", "doc_count": 100, "size_bytes": 4096}]}',
      ],
    },
    {
      method: 'schema.get',
      lines: [
        'Get the schema of the currently selected database.',
        'Parameters: None (requires db.select first)',
        'Field types: text, str, u64, i64, f64, date, bytes, json, bool, ip',
        'Returns: {"fields": [{"name": "title", "type": "text", "stored": true}]}',
      ],
    },
    {
      method: 'search.query',
      lines: [
        'Execute a search query on the selected database. Supports multiple query types.',
        'Query types:',
        '{"type":"all"} - Match all documents',
        '{"type":"term","field":"title","value":"hello"} - Exact term match',
        '{"type":"match","field":"body","value":"search terms"} - Full-text match',
        '{"type":"phrase","field":"body","value":"exact phrase"} - Phrase match',
        '{"type":"prefix","field":"title","value":"hel"} - Prefix match',
        'Returns: {"total_hits": 42, "hits": [...], "took_ms": 5}',
      ],
    },
  ];
  for (const { method, lines } of cardTexts) {
    test(`the ${method} card's texts`, async ({ page }) => {
      const body = page.locator('#apiAccordion .card-body', { has: page.locator('h6 code', { hasText: method }) });
      const shown = await body.locator(':scope > p, :scope > ul > li').allTextContents();
      expect(shown).toEqual(lines);
      await expect(body.locator(':scope > p.text-muted.small.mb-2')).toHaveText(lines[0]);
    });
  }

  test('the extra blocks mark every type and example query as code', async ({ page }) => {
    const schema = page.locator('#apiSchema p', { hasText: 'Field types:' });
    await expect(schema.locator('code')).toHaveText(['text', 'str', 'u64', 'i64', 'f64', 'date', 'bytes', 'json', 'bool', 'ip']);
    const queries = page.locator('#apiSearch ul.small.mb-2 > li > code');
    await expect(queries).toHaveCount(5);
    for (const text of await queries.allTextContents()) JSON.parse(text);
  });
});

test.describe('the OpenRPC download', () => {
  test.beforeEach(async ({ page, dashboardUrl, indexer }) => {
    await page.goto(dashboardUrl);
    await dashboard(page).openTab('API Docs');
  });

  test("saves the indexer's own rpc.discover answer as openrpc.json", async ({ page, indexer }) => {
    const downloaded = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Download OpenRPC JSON' }).click();
    const download = await downloaded;
    expect(download.suggestedFilename()).toBe('openrpc.json');
    const saved = JSON.parse(readFileSync(await download.path(), 'utf8'));
    expect(saved).toEqual(await indexer.rpc('rpc.discover'));
    expect(saved.openrpc).toBe('1.2.6');
    const [call] = indexer.callsOf('rpc.discover');
    expect(JSON.parse(call.body)).toEqual({ jsonrpc: '2.0', id: call.id, method: 'rpc.discover', params: {} });
    await expect(page.locator('#openrpc-error')).toBeHidden();
  });

  const failures = [
    { name: "the indexer's error", reply: () => rpcError('Method not found: rpc.discover'), shown: 'Error: Method not found: rpc.discover' },
    { name: 'an answer without a document', reply: () => null, shown: 'Error: the indexer sent no OpenRPC document' },
  ];
  for (const { name, reply, shown } of failures) {
    test(`${name} is shown and nothing is saved`, async ({ page, indexer }) => {
      indexer.on('rpc.discover', reply);
      const downloads = [];
      page.on('download', (download) => downloads.push(download));
      const button = page.getByRole('button', { name: 'Download OpenRPC JSON' });
      await button.click();
      const error = page.locator('#openrpc-error.alert.alert-danger.small');
      await expect(error).toHaveText(shown);
      await expect(button).toBeEnabled();
      expect(downloads).toEqual([]);

      // The next attempt hides it, and succeeds.
      indexer.off('rpc.discover');
      const downloaded = page.waitForEvent('download');
      await button.click();
      await downloaded;
      await expect(page.locator('#openrpc-error')).toBeHidden();
    });
  }
});

test.describe('the endpoint line', () => {
  // The page calls BASE_PATH + "/rpc", wherever the page itself was served.
  const pages = [
    { name: 'under the proxy prefix', path: '/admin/indexer/' },
    { name: 'as index.html under the prefix', path: '/admin/indexer/index.html' },
    { name: 'at the root', path: '/', servedAtRoot: true },
  ];
  for (const { name, path, servedAtRoot } of pages) {
    test(`${name}: the address the page calls, which works from outside the browser`, async ({ page, dashboardUrl, indexer }) => {
      const address = new URL(path, dashboardUrl).href;
      if (servedAtRoot) {
        // The proxy publishes only its prefix: the browser gets the same page at the root instead.
        await page.route(address, async (route) => route.fulfill({ response: await route.fetch({ url: dashboardUrl }) }));
      }
      await page.goto(address);
      const endpoint = await page.getByLabel('Endpoint').inputValue();
      expect(endpoint).toBe(new URL('/admin/indexer/rpc', dashboardUrl).href);
      await expect.poll(() => indexer.calls.length).toBeGreaterThan(0);
      expect(new Set(indexer.calls.map((c) => c.url))).toEqual(new Set([endpoint]));
      const reply = await fetch(endpoint, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: '{"jsonrpc":"2.0","id":1,"method":"server.ping","params":{}}',
      });
      expect((await reply.json()).result.status).toBe('ok');
    });
  }

  const copies = [
    { name: 'copies it', clipboard: true, note: 'Copied to the clipboard' },
    {
      name: 'without a clipboard (plain http to another host) selects it for the keyboard',
      clipboard: false,
      note: 'The browser did not allow copying: the address is selected, copy it with the keyboard',
    },
  ];
  for (const { name, clipboard, note } of copies) {
    test(`the copy button ${name}`, async ({ page, context, dashboardUrl, indexer }) => {
      if (clipboard) {
        await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(dashboardUrl).origin });
      } else {
        await page.addInitScript(() => { delete Navigator.prototype.clipboard; });
      }
      await page.goto(dashboardUrl);
      await dashboard(page).openTab('API Docs');
      const field = page.getByLabel('Endpoint');
      const endpoint = await field.inputValue();
      await page.getByRole('button', { name: 'Copy' }).click();
      await expect(page.locator('#rpc-endpoint-note')).toHaveText(note);
      await expect(page.locator('#rpc-endpoint-note')).toHaveAttribute('role', 'status');
      if (clipboard) {
        expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(endpoint);
      } else {
        expect(await field.evaluate((input) => [input.selectionStart, input.selectionEnd])).toEqual([0, endpoint.length]);
      }
    });
  }
});
