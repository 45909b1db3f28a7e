// Creates the "demo" database with generated documents through the indexer's socket, unless it
// exists already.   node seed-demo.js SOCKET [COUNT]

import http from 'node:http';

const socketPath = process.argv[2];
const count = Number(process.argv[3] || 3000);
if (!socketPath) {
  console.error('usage: node seed-demo.js SOCKET [COUNT]');
  process.exit(2);
}

let nextId = 1;
function rpc(method, params = {}) {
  const body = JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params });
  return new Promise((resolve, reject) => {
    const req = http.request(
      { socketPath, path: '/rpc', method: 'POST', timeout: 60000,
        headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => { text += chunk; });
        res.on('end', () => {
          let reply;
          try { reply = JSON.parse(text); } catch { return reject(new Error(`${method}: bad reply: ${text}`)); }
          if (reply.error) return reject(new Error(`${method}: ${reply.error.message}`));
          resolve(reply.result);
        });
      });
    req.on('timeout', () => req.destroy(new Error(`${method}: timed out`)));
    req.on('error', reject);
    req.end(body);
  });
}

const WORDS = ('performance search index database query document field schema segment merge commit ' +
  'reload shard replica cluster latency throughput cache memory disk socket thread process kernel ' +
  'buffer stream token analyzer stemmer ranking score relevance phrase prefix term match filter ' +
  'facet snapshot journal recovery backup restore compaction vacuum schedule worker queue batch ' +
  'request response timeout retry error warning critical').split(' ');
const CATEGORIES = ['guide', 'reference', 'howto', 'release', 'incident'];

// A fixed sequence, so every fresh stack holds the same demo data.
let seed = 42;
function random(n) {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
}
function words(n) {
  return Array.from({ length: n }, () => WORDS[random(WORDS.length)]).join(' ');
}

async function main() {
  const listed = await rpc('db.list');
  if ((listed.databases || []).some((db) => db.name === 'demo')) {
    console.log('demo database present');
    return;
  }
  await rpc('db.create', {
    name: 'demo',
    schema: { fields: [
      { name: 'id', type: 'str', stored: true, indexed: true },
      { name: 'title', type: 'text', stored: true, indexed: true },
      { name: 'body', type: 'text', stored: true, indexed: true },
      { name: 'category', type: 'str', stored: true, indexed: true },
      { name: 'views', type: 'u64', stored: true, indexed: true },
    ] },
  });
  const batch = 500;
  for (let start = 0; start < count; start += batch) {
    const documents = [];
    for (let i = start; i < Math.min(count, start + batch); i++) {
      documents.push({ id: `doc-${i + 1}`, title: words(3 + random(4)), body: words(20 + random(40)),
        category: CATEGORIES[random(CATEGORIES.length)], views: random(100000) });
    }
    await rpc('db.select', { name: 'demo' });
    await rpc('doc.add_batch', { documents });
  }
  await rpc('db.select', { name: 'demo' });
  await rpc('index.commit');
  console.log(`demo database created with ${count} documents`);
}

main().catch((e) => {
  console.error(`seed-demo: ${e.message}`);
  process.exit(1);
});
