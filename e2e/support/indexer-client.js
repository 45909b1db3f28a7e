// JSON-RPC calls from the test itself to the real indexer, through the stack's front proxy: to
// set up its state before the page loads and to look at it afterwards.

export const DEFAULT_FIELDS = [
  { name: 'id', type: 'str', stored: true, indexed: true, fast: false },
  { name: 'title', type: 'text', stored: true, indexed: true, fast: false },
  { name: 'body', type: 'text', stored: true, indexed: true, fast: false },
];

export class IndexerClient {
  constructor(rpcUrl) {
    this.rpcUrl = rpcUrl;
    this.nextId = 1;
  }

  // The result of one call; an error reply throws.
  async rpc(method, params = {}) {
    const response = await fetch(this.rpcUrl, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', id: this.nextId++, method, params }),
    });
    const text = await response.text();
    let reply;
    try { reply = JSON.parse(text); } catch { throw new Error(`${method}: HTTP ${response.status}, not JSON: ${text}`); }
    if (reply.error) throw new Error(`${method}: ${reply.error.message}`);
    return reply.result;
  }

  async databaseNames() {
    return (await this.rpc('db.list')).databases.map((db) => db.name);
  }

  // A database holding `docs`, committed so that they are listed, counted and found. This leaves
  // it selected in the indexer.
  async createDatabase(name, { docs = [], fields = DEFAULT_FIELDS } = {}) {
    await this.rpc('db.create', { name, schema: { fields } });
    if (!docs.length) return;
    await this.rpc('db.select', { name });
    await this.rpc('doc.add_batch', { documents: docs });
    await this.rpc('index.commit');
  }

  // No database and therefore no selection: the state every test starts from.
  async deleteEveryDatabase() {
    for (const name of await this.databaseNames()) await this.rpc('db.delete', { name });
  }
}
