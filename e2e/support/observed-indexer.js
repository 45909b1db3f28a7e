// The real indexer as a test sees it. Every call the page sends to "<prefix>/rpc" is recorded and
// passed through to the development indexer unchanged; a test can hold a call, or answer a method
// itself where it needs a reply the real indexer would not give. The test's own calls come from
// IndexerClient.
import { IndexerClient } from './indexer-client.js';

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

const PASS_THROUGH = Symbol('pass through');

// Longer than the page's own 60 s limit, like the front proxy's.
const FORWARD_TIMEOUT_MS = 120000;

// What the indexer answered, as a handler would have given it.
function decode(status, contentType, body) {
  try {
    const envelope = JSON.parse(body);
    if (envelope && 'result' in envelope) return envelope.result;
    if (envelope && 'error' in envelope) return new RpcError(envelope.error);
  } catch { /* not JSON: kept as it came */ }
  return new RawReply({ status, contentType, body });
}

export class ObservedIndexer extends IndexerClient {
  constructor(rpcUrl) {
    super(rpcUrl);
    this.calls = [];
    this.handlers = new Map();
    this.onceHandlers = new Map();
    this.waiters = [];
  }

  // Answers every later call of `method` with handler(params, call): a result, rpcError(),
  // rawReply(), connectionFailure() or a promise of one. `forward(call)` gives the real answer.
  on(method, handler) {
    this.handlers.set(method, handler);
    return this;
  }

  // Passes later calls of `method` through again.
  off(method) {
    this.handlers.delete(method);
    return this;
  }

  // Answers the next call of `method` only, ahead of any `on`; several wait their turn.
  once(method, handler) {
    if (!this.onceHandlers.has(method)) this.onceHandlers.set(method, []);
    this.onceHandlers.get(method).push(handler);
    return this;
  }

  // Holds the next call of `method` until release(), then passes it through; `arrived` resolves
  // with that call.
  hold(method) {
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    let arrivedResolve;
    const arrived = new Promise((resolve) => { arrivedResolve = resolve; });
    this.once(method, async (params, call) => {
      arrivedResolve(call);
      await gate;
      return PASS_THROUGH;
    });
    return { arrived, release: () => release() };
  }

  // The real indexer's answer to a call a handler is answering.
  async forward(call) {
    const response = await call.route.fetch({ timeout: FORWARD_TIMEOUT_MS });
    return decode(response.status(), response.headers()['content-type'], await response.text());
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

  handlerFor(method) {
    const queued = this.onceHandlers.get(method);
    if (queued?.length) return queued.shift();
    return this.handlers.get(method);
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
    Object.defineProperty(call, 'route', { value: route });
    // Each page counts its request ids from 1, so a test with two pages tells them apart by this.
    Object.defineProperty(call, 'page', { value: request.frame().page() });
    this.calls.push(call);
    this.waiters = this.waiters.filter((waiter) => {
      if (!waiter.predicate(call)) return true;
      waiter.resolve(call);
      return false;
    });

    const handler = this.handlerFor(call.method);
    let reply = PASS_THROUGH;
    if (handler) {
      try {
        reply = await handler(call.params, call);
      } catch (error) {
        reply = rpcError(`test handler failed: ${error.message}`, -32603);
      }
    }
    // Either way, the page may have given up on the request meanwhile (its timeout aborted it,
    // or the page closed); then there is nobody left to answer.
    try {
      if (reply === PASS_THROUGH) {
        const response = await route.fetch({ timeout: FORWARD_TIMEOUT_MS });
        call.reply = decode(response.status(), response.headers()['content-type'], await response.text());
        await route.fulfill({ response });
      } else {
        call.reply = reply;
        await this.answer(route, call, reply);
      }
    } catch {
      await route.abort('failed').catch(() => {});
    }
  }

  async answer(route, call, reply) {
    if (reply === CONNECTION_FAILURE) {
      await route.abort('connectionrefused');
      return;
    }
    if (reply instanceof RawReply) {
      await route.fulfill({ status: reply.status, contentType: reply.contentType, body: reply.body });
      return;
    }
    const envelope = reply instanceof RpcError
      ? { jsonrpc: '2.0', id: call.id, error: reply.error }
      : { jsonrpc: '2.0', id: call.id, result: reply };
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(envelope) });
  }
}
