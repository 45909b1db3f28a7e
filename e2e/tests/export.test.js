// Export: every hit of the query on show, paged through search.query under the lock on the
// selected database, saved as JSON Lines, JSON or CSV and read back here.
import { readFileSync } from 'node:fs';
import { test, expect, openDashboard } from '../support/fixtures.js';

const FIELDS = [
  { name: 'id', type: 'str', stored: true, indexed: true },
  { name: 'title', type: 'text', stored: true, indexed: true },
  { name: 'n', type: 'u64', stored: true, indexed: true },
  { name: 'meta', type: 'json', stored: true, indexed: false },
];
// More than two of the page's pages of 1,000, with what CSV has to quote.
const DOCS = Array.from({ length: 2345 }, (_, i) => ({
  id: `doc-${String(i).padStart(4, '0')}`,
  title: i % 3 ? `plain ${i}` : `"quoted", with a comma\nand a line ${i}`,
  ...(i % 5 ? { n: i } : {}),
  ...(i % 7 ? {} : { meta: { tags: ['a', 'b'], depth: { n: i } } }),
}));

// RFC 4180 records: fields split at commas outside quotes, records at CRLF outside quotes.
function csvRecords(text) {
  const records = [];
  let record = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; } else if (c === '"') quoted = false; else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { record.push(field); field = ''; } else if (c === '\r' && text[i + 1] === '\n') {
      record.push(field); records.push(record); record = []; field = ''; i++;
    } else field += c;
  }
  expect(field + record.join(''), 'the text after the last CRLF').toBe('');
  return records;
}

// The documents a file holds, as the indexer's own would come back.
const READ = {
  jsonl: (text) => text.split('\n').filter(Boolean).map((line) => JSON.parse(line)),
  json: (text) => JSON.parse(text),
  csv: (text) => {
    const [head, ...rows] = csvRecords(text);
    expect(head).toEqual(['id', 'title', 'n', 'meta']);
    return rows.map((row) => Object.fromEntries(row.flatMap((value, i) => {
      if (value === '') return [];
      return [[head[i], ['n', 'meta'].includes(head[i]) ? JSON.parse(value) : value]];
    })));
  },
};

test('every hit of the query, page after page, in each format, read back as the indexer holds them', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('export', { docs: DOCS, fields: FIELDS });
  const held = await indexer.rpc('search.query', { query: { type: 'all' }, limit: 5000 });
  expect(held.hits).toHaveLength(DOCS.length);
  const d = await openDashboard(page, dashboardUrl, 'export');
  await d.runQuery();
  await expect(d.queryResults).toContainText('Found 2345 document(s)');
  const box = page.locator('#query-export');
  for (const [format, label] of [['jsonl', 'JSON Lines'], ['json', 'JSON'], ['csv', 'CSV']]) {
    const before = indexer.calls.length;
    await page.getByLabel('Export as').selectOption({ label });
    const downloaded = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Export every hit of the query' }).click();
    const download = await downloaded;
    const name = download.suggestedFilename();
    expect(name).toMatch(new RegExp(`^export_all_\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.${format}$`));
    await expect(box).toHaveText(`Saved 2,345 hit(s) of {"type":"all"} in export as ${name}`);
    expect(READ[format](readFileSync(await download.path(), 'utf8')), format).toEqual(held.hits.map((hit) => hit.doc));
    // One group: the selection, then each page from its offset.
    expect(indexer.calls.slice(before).filter((c) => !['server.ping', 'server.stats', 'db.list'].includes(c.method))
      .map((c) => (c.method === 'db.select' ? `db.select ${c.params.name}` : JSON.stringify(c.params)))).toEqual([
      'db.select export',
      ...[0, 1000, 2000].map((offset) => JSON.stringify({ query: { type: 'all' }, limit: 1000, offset })),
    ]);
  }
});

test('an export shows its progress against the count, holds the selection, and cancelled saves nothing', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('export', { docs: DOCS, fields: FIELDS });
  await indexer.createDatabase('other');
  const downloads = [];
  page.on('download', (download) => downloads.push(download));
  const d = await openDashboard(page, dashboardUrl, 'export');
  await d.runQuery();
  await expect(d.queryResults).toContainText('Found 2345 document(s)');
  // The first page goes through; the second waits for the click.
  indexer.once('search.query', (params, call) => indexer.forward(call));
  const held = indexer.hold('search.query');
  await page.getByRole('button', { name: 'Export every hit of the query' }).click();
  await held.arrived;
  const box = page.locator('#query-export');
  const progress = box.getByRole('progressbar', { name: 'Export progress' });
  await expect(progress).toHaveAttribute('aria-valuenow', '43');
  await expect(box.getByRole('status')).toHaveText('Exported 1,000 of 2,345 hit(s)');
  // No other group on the selected database comes in between.
  await d.selector.selectOption('other');
  await d.openTab('Overview');
  await expect(d.overview).toHaveText('Waiting for the running export to finish...');
  await d.openTab('Query');
  await box.getByRole('button', { name: 'Cancel the export' }).click();
  await expect(box).toHaveText('Export cancelled after 1,000 of 2,345 hit(s): Cancelled before the indexer answered search.query. Nothing was saved.');
  await expect(d.overview).toContainText('Database: other');
  held.release();
  expect(downloads).toEqual([]);
});
