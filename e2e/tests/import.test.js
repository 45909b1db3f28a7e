// Import from a file: a .json array or a .jsonl/.ndjson file, picked or dropped, checked in the
// browser before anything is sent, added in batches, committed and reloaded; a cancelled import
// says how much was added and committed.
import { test, expect, openDashboard } from '../support/fixtures.js';

const FIELDS = [
  { name: 'id', type: 'str', stored: true, indexed: true },
  { name: 'title', type: 'text', stored: true, indexed: true },
  { name: 'n', type: 'u64', stored: true, indexed: true },
];
const docsOf = (count) => Array.from({ length: count }, (_, i) => ({ id: `i${i + 1}`, title: `imported ${i + 1}`, n: i }));
const jsonLines = (docs) => docs.map((doc) => JSON.stringify(doc)).join('\n');

// Picked through the file input, or dropped on its area as a drag from the desktop would.
async function giveFile(page, { how, name, text }) {
  if (how === 'picker') {
    await page.getByLabel(/^A \.json file holding an array of documents/).setInputFiles({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(text) });
    return;
  }
  const transfer = await page.evaluateHandle(({ fileName, content }) => {
    const data = new DataTransfer();
    data.items.add(new File([content], fileName));
    return data;
  }, { fileName: name, content: text });
  await page.locator('#doc-import-drop').dispatchEvent('dragover', { dataTransfer: transfer });
  await page.locator('#doc-import-drop').dispatchEvent('drop', { dataTransfer: transfer });
}

const files = [
  {
    name: 'a .jsonl file picked',
    file: { how: 'picker', name: 'docs.jsonl', text: `${jsonLines(docsOf(7))}\n` },
    checked: 'docs.jsonl: 7 document(s), ready to import into target',
    done: /^Imported 7 document\(s\) from docs\.jsonl into target, committed \([\d,]+ documents\/s\)$/,
    batches: [3, 3, 1],
  },
  {
    name: 'a .json array dropped',
    file: { how: 'drop', name: 'docs.json', text: JSON.stringify(docsOf(5), null, 2) },
    checked: 'docs.json: 5 document(s), ready to import into target',
    done: /^Imported 5 document\(s\) from docs\.json into target, committed/,
    batches: [3, 2],
  },
  {
    name: 'a .ndjson file with a bad line',
    file: { how: 'picker', name: 'bad.ndjson', text: `${jsonLines(docsOf(2))}\n\n{"id": "i3", "n": -4}\n${jsonLines(docsOf(2))}` },
    checked: 'bad.ndjson, line 4 (document 3): field "n" needs a value of type u64. Nothing was sent.',
    batches: [],
  },
];

for (const { name, file, checked, done, batches } of files) {
  test(`import of ${name}`, async ({ page, dashboardUrl, indexer }) => {
    await indexer.createDatabase('target', { fields: FIELDS });
    const d = await openDashboard(page, dashboardUrl, 'target');
    await d.openTab('Documents');
    await page.getByLabel('Documents per batch').fill('3');
    await giveFile(page, file);
    const status = page.locator('#doc-import-status');
    await expect(status).toHaveText(checked);
    const importButton = page.getByRole('button', { name: 'Import', exact: true });
    if (!done) {
      await expect(importButton).toBeDisabled();
      expect(indexer.callsOf('doc.add_batch')).toEqual([]);
      return;
    }
    await importButton.click();
    await expect(status).toHaveText(done);
    const total = batches.reduce((a, b) => a + b, 0);
    expect(indexer.callsOf('doc.add_batch').map((c) => c.params.documents.length)).toEqual(batches);
    expect(indexer.callsOf('doc.add_batch').flatMap((c) => c.params.documents)).toEqual(docsOf(total));
    // One group: each batch after its own selection, then the commit and the reload.
    const sent = indexer.calls.map((c) => (c.method === 'db.select' ? `db.select ${c.params.name}` : c.method))
      .filter((m) => !['server.ping', 'server.stats', 'db.list'].includes(m));
    const first = sent.indexOf('doc.add_batch') - 1;
    expect(sent.slice(first, first + batches.length * 2 + 2))
      .toEqual([...batches.flatMap(() => ['db.select target', 'doc.add_batch']), 'index.commit', 'index.reload']);
    const found = await indexer.rpc('search.query', { query: { type: 'all' }, limit: 100 });
    expect(found.total_hits).toBe(total);
    await expect(d.selector.locator('option:checked')).toHaveText(`target (${total} docs)`);
  });
}

test('a cancelled import stops after the batch under way and says how many were added and committed', async ({ page, dashboardUrl, indexer }) => {
  await indexer.createDatabase('target', { fields: FIELDS });
  const d = await openDashboard(page, dashboardUrl, 'target');
  await d.openTab('Documents');
  await page.getByLabel('Documents per batch').fill('4');
  await giveFile(page, { how: 'picker', name: 'many.jsonl', text: jsonLines(docsOf(10)) });
  const status = page.locator('#doc-import-status');
  await expect(status).toHaveText('many.jsonl: 10 document(s), ready to import into target');
  indexer.once('doc.add_batch', (params, call) => indexer.forward(call));
  const second = indexer.hold('doc.add_batch');
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await second.arrived;
  await expect(status.getByRole('progressbar', { name: 'Import progress' })).toHaveAttribute('aria-valuenow', '40');
  await expect(status.getByRole('status')).toHaveText(/^4 of 10 document\(s\) added · [\d,]+ documents\/s$/);
  await status.getByRole('button', { name: 'Cancel the import' }).click();
  second.release();
  await expect(status).toHaveText('Import of many.jsonl cancelled: 8 of 10 document(s) added and committed.');
  expect(indexer.calls.filter((c) => ['doc.add_batch', 'index.commit', 'index.reload'].includes(c.method)).map((c) => c.method))
    .toEqual(['doc.add_batch', 'doc.add_batch', 'index.commit', 'index.reload']);
  expect((await indexer.rpc('search.query', { query: { type: 'all' } })).total_hits).toBe(8);
});
