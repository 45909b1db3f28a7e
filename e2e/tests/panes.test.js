// The Overview, Query and Documents panes.
import {
  test, expect, dashboard, issuedCalls, rpcError, DEFAULT_FIELDS,
} from '../support/fixtures.js';

// The overview's schema table, one row per field: name, type and the three flags as yes or no.
async function schemaRows(card) {
  await expect(card.locator('h6.mt-3')).toHaveText('Schema');
  await expect(card.locator('.table-responsive table.table.table-sm.table-hover th'))
    .toHaveText(['Field', 'Type', 'Stored', 'Indexed', 'Fast']);
  return card.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [
    tr.querySelector('td:nth-child(1) code').textContent,
    tr.querySelector('td:nth-child(2) .badge.bg-secondary').textContent,
    ...[3, 4, 5].map((n) => {
      const icon = tr.querySelector(`td:nth-child(${n}) i`).className;
      if (icon === 'bi bi-check-circle-fill text-success') return 'yes';
      if (icon === 'bi bi-x-circle text-muted') return 'no';
      return icon;
    }),
  ]));
}

// The calls of the last group that began with db.select, in id order.
async function lastGroup(page, indexer) {
  const calls = await issuedCalls(page, indexer);
  const start = calls.map((c) => c.method).lastIndexOf('db.select');
  return calls.slice(start).filter((c) => !['server.ping', 'server.stats', 'db.list'].includes(c.method));
}

test.describe('overview', () => {
  test("the real database's counts, size, segment and schema table", async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha', {
      fields: [
        { name: 'id', type: 'str', stored: true, indexed: true, fast: true },
        { name: 'price', type: 'f64', stored: false, indexed: true, fast: false },
        { name: 'tags', type: 'json', stored: true, indexed: false, fast: false },
      ],
      docs: [{ id: '1', price: 9.5, tags: ['a'] }, { id: '2', price: 12 }],
    });
    const [{ size_bytes: size }] = (await indexer.rpc('db.list')).databases;
    // A file of whole SQLite pages under 1 MB, which shows as a whole number of KB.
    expect(size % 1024 === 0 && size < 1024 * 1024, `${size} bytes`).toBe(true);
    await page.goto(dashboardUrl);
    const card = dashboard(page).overview.locator('.stats-card');
    await expect(card.locator('h6').first()).toHaveText('Database: alpha');
    await expect(card.locator('.d-flex.gap-4.mb-2 > *')).toHaveText(['Documents: 2', `Size: ${size / 1024} KB`, 'Segments: 1']);
    expect(await schemaRows(card)).toEqual([
      ['id', 'str', 'yes', 'yes', 'yes'],
      ['price', 'f64', 'no', 'yes', 'no'],
      ['tags', 'json', 'yes', 'no', 'no'],
    ]);
  });

  // Replies the development indexer does not give: other field spellings, missing counts, a
  // schema without fields or none at all.
  const fields = [
    { name: 'id', type: 'str', stored: true, indexed: true, fast: true },
    { name: 'price', field_type: 'f64', stored: false, indexed: true },
    { name: 'tags', type: '', field_type: 'json', stored: true, indexed: false, fast: false },
  ];
  const cases = [
    {
      name: 'counts, size, segments and the schema table',
      info: { doc_count: 1200, size_bytes: 1536, segment_count: 3 },
      schema: { fields },
      counts: ['Documents: 1200', 'Size: 1.5 KB', 'Segments: 3'],
      rows: [
        ['id', 'str', 'yes', 'yes', 'yes'],
        ['price', 'f64', 'no', 'yes', 'no'],
        ['tags', 'json', 'yes', 'no', 'no'],
      ],
    },
    {
      name: 'no size and no segment count',
      info: { doc_count: 7 },
      schema: { fields: [] },
      counts: ['Documents: 7', 'Size: 0 B', 'Segments: N/A'],
      rows: [],
    },
    {
      name: 'zero segments and a schema without fields',
      info: { doc_count: 0, size_bytes: 5000000, segment_count: 0 },
      schema: { version: 2 },
      counts: ['Documents: 0', 'Size: 4.77 MB', 'Segments: N/A'],
      rows: null,
    },
    {
      name: 'a schema that cannot be loaded',
      info: { doc_count: 3, size_bytes: 100, segment_count: 1 },
      schema: rpcError('schema is being rebuilt'),
      counts: ['Documents: 3', 'Size: 100 B', 'Segments: 1'],
      rows: null,
      note: 'Could not load schema: schema is being rebuilt',
    },
  ];
  for (const { name, info, schema, counts, rows, note } of cases) {
    test(name, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha');
      indexer.on('db.info', () => info).on('schema.get', () => schema);
      await page.goto(dashboardUrl);
      const card = dashboard(page).overview.locator('.stats-card');
      await expect(card.locator('h6').first()).toHaveText('Database: alpha');
      expect(await card.locator('h6').first().evaluate((h) => h.innerText)).toBe('DATABASE: ALPHA');
      await expect(card.locator('.d-flex.gap-4.mb-2 > *')).toHaveText(counts);
      await expect(card.locator('.d-flex.gap-4.mb-2 strong')).toHaveCount(3);
      if (rows === null) {
        await expect(card.locator('table')).toHaveCount(0);
        await expect(card.getByText('Schema', { exact: true })).toHaveCount(0);
      } else {
        expect(await schemaRows(card)).toEqual(rows);
      }
      if (note) await expect(card.locator('p.text-muted.small.mt-2')).toHaveText(note);
    });
  }

  const failures = [
    { failing: 'db.select', sent: ['db.select'] },
    { failing: 'db.info', sent: ['db.select', 'db.info'] },
  ];
  for (const { failing, sent } of failures) {
    test(`a failing ${failing} shows the error and loads no schema`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha');
      indexer.on(failing, () => rpcError('storage offline'));
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.overview.locator('.alert.alert-danger.small')).toHaveText('Error loading database info: storage offline');
      expect((await lastGroup(page, indexer)).map((c) => c.method)).toEqual(sent);
    });
  }

  test('choosing the placeholder empties the overview and disables Delete', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: alpha');
    await d.selector.selectOption('');
    await expect(d.overview).toHaveText('Select a database to view details');
    await expect(d.overview.locator('i')).toHaveCount(0);
    await expect(d.deleteButton).toBeDisabled();
  });
});

test.describe('query', () => {
  const fields = [...DEFAULT_FIELDS, { name: 'tags', type: 'json' }, { name: 'nested', type: 'json' }];
  const docs = [
    { id: '1', title: 'hello world', body: 'first' },
    { id: '2', title: 'hello again', body: 'second', tags: ['a', 'b'], nested: { n: 1 } },
    { id: '3', title: 'other', body: 'third' },
  ];

  test('selects, sends the typed query and shows the hits', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await indexer.createDatabase('beta', { docs, fields });
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await d.selector.selectOption('beta');
    await expect(d.overview).toContainText('Database: beta');
    await d.runQuery({ type: 'match', field: 'title', value: 'hello', limit: '5' });
    const info = d.queryResults.locator('.alert.alert-info.small.mb-3');
    await expect(info).toHaveText(/^Found 2 document\(s\) in \d+ms$/);

    const group = await lastGroup(page, indexer);
    expect(group.map((c) => [c.method, c.params])).toEqual([
      ['db.select', { name: 'beta' }],
      ['search.query', { query: { type: 'match', field: 'title', value: 'hello' }, limit: 5 }],
    ]);
    // The time and the scores are the indexer's own.
    const { reply } = group[1];
    await expect(info).toHaveText(`Found 2 document(s) in ${reply.took_ms}ms`);
    const table = d.queryResults.locator('.table-responsive table.table.table-sm.table-hover');
    await expect(table.locator('th')).toHaveText(['Score', 'Document']);
    await expect(table.locator('tbody code.text-info')).toHaveText(reply.hits.map((hit) => hit.score.toFixed(4)));
    const shownDocs = await table.locator('tbody small > pre.mb-0').allTextContents();
    expect(shownDocs).toEqual([JSON.stringify(docs[0], null, 2), JSON.stringify(docs[1], null, 2)]);
  });

  const shapes = [
    { typed: { type: 'all' }, sent: { query: { type: 'all' }, limit: 10 } },
    { typed: { type: 'all', field: 'title' }, sent: { query: { type: 'all', field: 'title' }, limit: 10 } },
    { typed: { type: 'prefix', value: 'hel' }, sent: { query: { type: 'prefix', value: 'hel' }, limit: 10 } },
    {
      typed: { type: 'phrase', field: ' body ', value: '  two words ' },
      sent: { query: { type: 'phrase', field: ' body ', value: '  two words ' }, limit: 10 },
    },
    { typed: { type: 'term', field: 'id', value: '2', limit: '1000' }, sent: { query: { type: 'term', field: 'id', value: '2' }, limit: 1000 } },
    { typed: { type: 'all', limit: '' }, sent: { query: { type: 'all' }, limit: null } },
  ];
  for (const { typed, sent } of shapes) {
    test(`a query typed as ${JSON.stringify(typed)} is sent as ${JSON.stringify(sent)}`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha', { docs, fields });
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.overview).toContainText('Database: alpha');
      await d.runQuery(typed);
      const query = await indexer.waitForCall((c) => c.method === 'search.query');
      expect(query.params).toEqual(sent);
      expect(JSON.parse(query.body).params).toEqual(sent);
    });
  }

  const replies = [
    { name: 'nothing found', query: { type: 'match', field: 'title', value: 'absent' } },
    { name: 'no hits counted, even with hits listed', reply: { total_hits: 0, took_ms: 1, hits: [{ score: 1, doc: {} }] } },
    { name: 'no result at all', reply: null },
  ];
  for (const { name, query, reply } of replies) {
    test(`${name}: No results found`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha', { docs, fields });
      if (reply !== undefined) indexer.on('search.query', () => reply);
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.overview).toContainText('Database: alpha');
      await d.runQuery(query);
      await expect(d.queryResults.locator('p.text-muted.small.text-center')).toHaveText('No results found');
    });
  }

  test('scores show four decimals', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    indexer.on('search.query', () => ({
      total_hits: 4,
      took_ms: 12,
      hits: [1.5, 0.123456, 2, 0.00004].map((score) => ({ score, doc: { score } })),
    }));
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: alpha');
    await d.runQuery();
    await expect(d.queryResults.locator('.alert-info')).toHaveText('Found 4 document(s) in 12ms');
    await expect(d.queryResults.locator('tbody code.text-info')).toHaveText(['1.5000', '0.1235', '2.0000', '0.0000']);
  });

  test('without a selection it alerts and sends nothing', async ({ page, dashboardUrl, indexer, dialogs }) => {
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await d.runQuery();
    await expect.poll(() => dialogs).toEqual([{ type: 'alert', message: 'Please select a database' }]);
    const methods = (await issuedCalls(page, indexer)).map((c) => c.method);
    expect(methods).not.toContain('db.select');
    expect(methods).not.toContain('search.query');
  });
});

test.describe('documents', () => {
  const fields = [
    { name: 'id', type: 'str' }, { name: 'title', type: 'text' }, { name: 'count', type: 'u64' },
    { name: 'tags', type: 'json' }, { name: 'meta', type: 'json' }, { name: 'flag', type: 'bool' },
  ];
  const text = `[
    {"id": "a1", "title": "Zürich \\u2603", "count": 3, "tags": ["x", "y"], "meta": {"deep": [1, {"k": null}]}},
    {"id": "a2", "title": "second", "flag": false}
  ]`;

  test('sends the parsed value unchanged, commits it, reports the count and empties the input; a query finds it', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await indexer.createDatabase('beta', { fields, docs: [{ id: 'b1' }] });
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await d.selector.selectOption('beta');
    await expect(d.overview).toContainText('Database: beta');
    await expect(d.totalDocs).toHaveText('1');
    // Committed behind the page's back, so the refresh after the addition has a new total to show.
    await indexer.createDatabase('gamma', { docs: [{ id: 'g1' }, { id: 'g2' }] });
    const statsBefore = indexer.callsOf('server.stats').length;
    await d.addDocuments(text);
    await expect(d.docsResults.locator('.alert.alert-success.small')).toHaveText('Successfully added 2 document(s)');
    await expect(d.docsInput).toHaveValue('');
    const group = await lastGroup(page, indexer);
    expect(group.map((c) => [c.method, c.params])).toEqual([
      ['db.select', { name: 'beta' }],
      ['doc.add_batch', { documents: JSON.parse(text) }],
      ['index.commit', {}],
      ['index.reload', {}],
    ]);
    await expect.poll(() => indexer.callsOf('server.stats').length).toBeGreaterThan(statsBefore);
    // The indexer counts committed documents only: the two added ones are among them.
    await expect(d.totalDocs).toHaveText('5');
    await d.runQuery({ type: 'match', field: 'title', value: 'second' });
    await expect(d.queryResults.locator('.alert-info')).toHaveText(/^Found 1 document\(s\) in \d+ms$/);
    await expect(d.queryResults.locator('pre')).toHaveText(JSON.stringify({ id: 'a2', title: 'second', flag: false }, null, 2));
    await indexer.rpc('db.select', { name: 'beta' });
    expect(await indexer.rpc('db.info')).toMatchObject({ doc_count: 3, pending_docs: 0 });
  });

  const unsearchable = [
    { failing: 'index.commit', sent: ['db.select', 'doc.add_batch', 'index.commit'] },
    { failing: 'index.reload', sent: ['db.select', 'doc.add_batch', 'index.commit', 'index.reload'] },
  ];
  for (const { failing, sent } of unsearchable) {
    test(`a failing ${failing} says the documents were added but cannot be found yet`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha', { fields });
      indexer.on(failing, () => rpcError('<i>storage</i> busy'));
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.overview).toContainText('Database: alpha');
      await d.addDocuments(text);
      const box = d.docsResults.locator('.alert.alert-danger.small');
      await expect(box).toHaveText('Added 2 document(s), but they are not yet searchable: <i>storage</i> busy');
      await expect(box.locator('i')).toHaveCount(0);
      await expect(d.docsResults.locator('.alert-success')).toHaveCount(0);
      // The indexer holds them: adding the text again would add them twice.
      await expect(d.docsInput).toHaveValue('');
      expect((await lastGroup(page, indexer)).map((c) => c.method)).toEqual(sent);
    });
  }

  const counts = [
    { reply: { added: 5, count: 9 }, shown: 5 },
    { reply: { added: 0, count: 4 }, shown: 4 },
    { reply: { added: 0 }, shown: 2 },
    { reply: { success: true }, shown: 2 },
    { reply: null, shown: 2 },
  ];
  for (const { reply, shown } of counts) {
    test(`a reply of ${JSON.stringify(reply)} reports ${shown}`, async ({ page, dashboardUrl, indexer }) => {
      await indexer.createDatabase('alpha', { fields });
      indexer.on('doc.add_batch', () => reply);
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.overview).toContainText('Database: alpha');
      await d.addDocuments(text);
      await expect(d.docsResults).toHaveText(`Successfully added ${shown} document(s)`);
    });
  }

  test('an object is sent as it is, and the refusal keeps the text', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: alpha');
    const single = '{"id": "solo", "title": "one"}';
    await d.addDocuments(single);
    await expect(d.docsResults.locator('.alert.alert-danger.small'))
      .toHaveText('Error: Parameter documents must be an array');
    expect(indexer.callsOf('doc.add_batch')[0].params).toEqual({ documents: { id: 'solo', title: 'one' } });
    await expect(d.docsInput).toHaveValue(single);
  });

  test('text that is not JSON is reported with the parser message and sends nothing', async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('alpha');
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(d.overview).toContainText('Database: alpha');
    const selects = indexer.callsOf('db.select').length;
    const bad = '[{"id": 1,}]';
    const parserMessage = await page.evaluate((t) => {
      try { JSON.parse(t); } catch (e) { return e.message; }
      return null;
    }, bad);
    await d.addDocuments(bad);
    await expect(d.docsResults.locator('.alert.alert-danger.small')).toHaveText(`Error: ${parserMessage}`);
    const methods = (await issuedCalls(page, indexer)).map((c) => c.method);
    expect(methods).not.toContain('doc.add_batch');
    expect(methods.filter((m) => m === 'db.select')).toHaveLength(selects);
    await expect(d.docsInput).toHaveValue(bad);
  });

  const refusals = [
    { databases: [], typed: '[{"id": "1"}]', alert: 'Please select a database' },
    { databases: ['alpha'], typed: '', alert: 'Please enter documents' },
    { databases: ['alpha'], typed: ' \n\t ', alert: 'Please enter documents' },
  ];
  for (const { databases, typed, alert } of refusals) {
    test(`${JSON.stringify(typed)} with [${databases}] alerts "${alert}"`, async ({ page, dashboardUrl, indexer, dialogs }) => {
      for (const name of databases) await indexer.createDatabase(name);
      await page.goto(dashboardUrl);
      const d = dashboard(page);
      await expect(d.selector).toHaveValue(databases[0] || '');
      await d.addDocuments(typed);
      await expect.poll(() => dialogs).toEqual([{ type: 'alert', message: alert }]);
      expect((await issuedCalls(page, indexer)).map((c) => c.method)).not.toContain('doc.add_batch');
      await expect(d.docsResults).toHaveText('Results will appear here');
    });
  }
});
