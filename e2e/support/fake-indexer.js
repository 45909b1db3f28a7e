// A scripted stand-in for kelo_indexer behind "<prefix>/rpc": a small in-memory indexer that
// answers the methods the dashboard uses, records every call, and lets a test replace, hold or
// break any method.

export const DEFAULT_FIELDS = [
  { name: 'id', type: 'str', stored: true, indexed: true, fast: false },
  { name: 'title', type: 'text', stored: true, indexed: true, fast: false },
  { name: 'body', type: 'text', stored: true, indexed: true, fast: false },
];

class RpcError {
  constructor(error) { this.error = error; }
}

class RawReply {
  constructor({ status = 200, contentType = 'application/json', body = '' }) {
    Object.assign(this, { status, contentType, body });
  }
}

// A JSON-RPC error object as the reply; `message` may be left out.
export const rpcError = (message, code = -32000) =>
  new RpcError(message === undefined ? { code } : { code, message });

// Any HTTP answer at all: a status, a content type and a body, JSON or not.
export const rawReply = (reply) => new RawReply(reply);

const CONNECTION_FAILURE = Symbol('connection failure');

// No answer: the connection fails, as when the proxy finds no indexer.
export const connectionFailure = () => CONNECTION_FAILURE;

export class FakeIndexer {
  constructor() {
    this.calls = [];
    this.version = '0.9.0';
    this.uptime = 3725;
    this.databases = new Map();
    this.selected = null;
    this.handlers = new Map();
    this.waiters = [];
  }

  addDatabase(name, { docs = [], fields = DEFAULT_FIELDS, size_bytes = 4096, segment_count = 1 } = {}) {
    this.databases.set(name, { docs: [...docs], fields, size_bytes, segment_count });
    return this;
  }

  // Replaces a method for every later call: handler(params, call) gives a result, rpcError(),
  // rawReply() or a promise of one; `this.builtin(call)` is the fake's own answer.
  on(method, handler) {
    this.handlers.set(method, { handler, once: false });
    return this;
  }

  once(method, handler) {
    this.handlers.set(method, { handler, once: true });
    return this;
  }

  // Holds the next call of `method` until release(); `arrived` resolves with that call.
  hold(method) {
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    let arrivedResolve;
    const arrived = new Promise((resolve) => { arrivedResolve = resolve; });
    this.once(method, async (params, call) => {
      arrivedResolve(call);
      await gate;
      return this.builtin(call);
    });
    return { arrived, release: () => release() };
  }

  // Resolves with the first recorded call (past or future) that matches.
  waitForCall(predicate) {
    const found = this.calls.find(predicate);
    if (found) return Promise.resolve(found);
    return new Promise((resolve) => this.waiters.push({ predicate, resolve }));
  }

  callsOf(method) {
    return this.calls.filter((call) => call.method === method);
  }

  async handle(route) {
    const request = route.request();
    const body = request.postData() || '';
    let envelope = {};
    try { envelope = JSON.parse(body); } catch { /* recorded as it came */ }
    const call = {
      id: envelope.id,
      method: envelope.method,
      params: envelope.params,
      body,
      httpMethod: request.method(),
      headers: request.headers(),
      url: request.url(),
    };
    this.calls.push(call);
    this.waiters = this.waiters.filter((waiter) => {
      if (!waiter.predicate(call)) return true;
      waiter.resolve(call);
      return false;
    });

    let reply;
    try {
      const entry = this.handlers.get(call.method);
      if (entry && entry.once) this.handlers.delete(call.method);
      reply = await (entry ? entry.handler(call.params, call) : this.builtin(call));
    } catch (error) {
      reply = rpcError(`fake indexer failed: ${error.message}`, -32603);
    }
    call.reply = reply;

    if (reply === CONNECTION_FAILURE) {
      await route.abort('connectionrefused').catch(() => {});
      return;
    }
    let answer;
    if (reply instanceof RawReply) {
      answer = { status: reply.status, contentType: reply.contentType, body: reply.body };
    } else {
      const envelopeOut = reply instanceof RpcError
        ? { jsonrpc: '2.0', id: call.id, error: reply.error }
        : { jsonrpc: '2.0', id: call.id, result: reply };
      answer = { status: 200, contentType: 'application/json', body: JSON.stringify(envelopeOut) };
    }
    try {
      await route.fulfill(answer);
    } catch {
      // The page gave up on the request (its timeout aborted it, or the page closed).
    }
  }

  builtin(call) {
    const params = call.params || {};
    const db = () => this.databases.get(this.selected);
    switch (call.method) {
      case 'server.ping':
        return this.version === undefined ? { status: 'ok' } : { status: 'ok', version: this.version };
      case 'server.stats': {
        let total = 0;
        for (const entry of this.databases.values()) total += entry.docs.length;
        return { uptime_secs: this.uptime, databases: this.databases.size, total_docs: total };
      }
      case 'db.list':
        return {
          databases: [...this.databases].map(([name, entry]) => (
            { name, doc_count: entry.docs.length, size_bytes: entry.size_bytes })),
        };
      case 'db.create':
        if (typeof params.name !== 'string' || !params.name) return rpcError('Invalid params: name', -32602);
        if (this.databases.has(params.name)) return rpcError(`Database '${params.name}' already exists`);
        this.addDatabase(params.name, { fields: (params.schema && params.schema.fields) || [] });
        return { success: true, name: params.name };
      case 'db.delete':
        if (!this.databases.delete(params.name)) return rpcError(`Database '${params.name}' not found`);
        if (this.selected === params.name) this.selected = null;
        return { success: true };
      case 'db.select':
        if (!this.databases.has(params.name)) return rpcError(`Database '${params.name}' not found`);
        this.selected = params.name;
        return { success: true, name: params.name, doc_count: db().docs.length };
      case 'db.info':
        if (!db()) return rpcError('No database selected');
        return {
          name: this.selected,
          doc_count: db().docs.length,
          size_bytes: db().size_bytes,
          segment_count: db().segment_count,
        };
      case 'schema.get':
        if (!db()) return rpcError('No database selected');
        return { fields: db().fields };
      case 'doc.add_batch':
        if (!db()) return rpcError('No database selected');
        if (!Array.isArray(params.documents)) return rpcError('Invalid params: documents must be an array', -32602);
        db().docs.push(...params.documents);
        return { success: true, count: params.documents.length, opstamp: db().docs.length };
      case 'index.commit':
      case 'index.reload':
        return { success: true };
      case 'search.query': {
        if (!db()) return rpcError('No database selected');
        const query = params.query || {};
        const matches = db().docs.filter((doc) => query.type === 'all'
          || String(doc[query.field] ?? '').toLowerCase().includes(String(query.value ?? '').toLowerCase()));
        const limit = Number.isInteger(params.limit) ? params.limit : 10;
        return {
          total_hits: matches.length,
          took_ms: 2,
          hits: matches.slice(0, limit).map((doc, i) => ({ score: 1 / (i + 1), doc })),
        };
      }
      default:
        return rpcError('Method not found', -32601);
    }
  }
}
