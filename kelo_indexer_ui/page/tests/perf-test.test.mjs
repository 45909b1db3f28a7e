// The generated documents of a load, with the random generator at its two ends.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, pageGlobals, plain } from './load-scripts.mjs';

function pageWithRandom(value) {
  const page = loadScripts(['client.js', 'format.js', 'perf-test.js'], pageGlobals());
  page(`Math.random = () => ${value}`);
  return page;
}

const wordCount = (text) => text.split(' ').length;

test('a batch holds the documents from its start, with ids counted from there', () => {
  const batch = plain(pageWithRandom(0.5)('generateBatch')(1000, 3));
  assert.deepEqual(batch.map((doc) => Object.keys(doc)), [['id', 'title', 'body'], ['id', 'title', 'body'], ['id', 'title', 'body']]);
  assert.deepEqual(batch.map((doc) => doc.id), ['1000', '1001', '1002']);
  assert.deepEqual(plain(pageWithRandom(0.5)('generateBatch')(0, 0)), []);
});

test('titles have a stem and two to four words, bodies 20 to 79 words, all from the lists', () => {
  for (const [random, words, stem, bodyWords] of [[0, 'performance', 'Getting Started', 20], [0.999999, 'critical', 'Backup Recovery', 79]]) {
    const page = pageWithRandom(random);
    const doc = page('generateDoc')(0);
    assert.ok(doc.title.startsWith(`${stem} `), doc.title);
    const titleWords = doc.title.slice(stem.length + 1);
    assert.equal(wordCount(titleWords), random === 0 ? 2 : 4);
    assert.equal(wordCount(doc.body), bodyWords);
    assert.ok(doc.body.split(' ').every((word) => word === words), doc.body.slice(0, 40));
  }
  const page = pageWithRandom(0.5);
  assert.equal(page('WORDS').length, 89);
  assert.equal(new Set(page('WORDS')).size, 89);
  assert.equal(page('TITLES').length, 20);
});

test('changedCounts names the databases whose counts differ between two lists, leaving one out', () => {
  const changedCounts = pageWithRandom(0.5)('changedCounts');
  const list = (counts) => ({ databases: Object.entries(counts).map(([name, doc_count]) => ({ name, doc_count, size_bytes: 0 })) });
  const cases = [
    { before: { ops: 205, perf_test: 0 }, after: { ops: 12205, perf_test: 3000 }, changed: ['ops 205 → 12,205'] },
    { before: { ops: 205 }, after: { ops: 205, perf_test: 10 }, changed: [] },
    { before: { gone: 5 }, after: { fresh: 2 }, changed: ['gone 5 → none', 'fresh none → 2'] },
    { before: null, after: { ops: 1 }, changed: ['ops none → 1'] },
  ];
  for (const { before, after, changed } of cases) {
    assert.deepEqual(plain(changedCounts(before && list(before), list(after), 'perf_test')), changed, JSON.stringify(after));
  }
});
