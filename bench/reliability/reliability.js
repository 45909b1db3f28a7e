#!/usr/bin/env node
// Reliability measurements of kelo_indexer_ui on its Unix socket, each on a fresh service in a
// temporary directory, with no process manager listening:
//   connections  10,000 keep-alive connections held open and served, and what they cost in memory
//   soak         mixed requests on keep-alive and fresh connections, RSS sampled every 5 s
//   slow         1,000 clients trickling their heads (and 100 that stall) beside normal requests
//   descriptors  the open-files limit run out and recovered from, in cycles
//   endless      a chunk-size line, a chunk extension and a trailer that never end
//   stops        SIGTERM under a flood of connect and close, and with every descriptor taken
//   stalls       bodies and answers that stall after a complete head, beside a slow but real body
//   heads        300 connections holding large heads, their memory, and what is left once they close
//   fields       the service's CPU time per request with thousands of fields in a head and a trailer
//   slowreaders  readers of pipelined answers at none to 3,000 bytes a second, and which are cut
// Usage: reliability.js --binary PATH [--soak-minutes 10] [--connections 10000] [MEASUREMENT...]
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');

// ---------------------------------------------------------------------------------------------
// Options

const measurementNames = ['connections', 'soak', 'slow', 'descriptors', 'endless', 'stops', 'stalls', 'heads', 'fields',
  'slowreaders'];

function parseOptions(argv) {
  const options = { binary: '', soakMinutes: 10, connections: 10000, measurements: [] };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--binary') options.binary = argv[++i];
    else if (arg === '--soak-minutes') options.soakMinutes = Number(argv[++i]);
    else if (arg === '--connections') options.connections = Number(argv[++i]);
    else if (measurementNames.includes(arg)) options.measurements.push(arg);
    else throw new Error(`unknown argument: ${arg}`);
  }
  if (!options.binary) throw new Error('--binary is required');
  if (!(options.soakMinutes > 0)) throw new Error('--soak-minutes takes a positive number');
  if (!(options.connections > 0)) throw new Error('--connections takes a positive number');
  if (options.measurements.length === 0) options.measurements = measurementNames;
  return options;
}

// ---------------------------------------------------------------------------------------------
// Small helpers

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;  // milliseconds
const mib = (kib) => (kib / 1024).toFixed(1);

function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function latencySummary(values) {
  return `p50 ${percentile(values, 50).toFixed(2)} ms, p99 ${percentile(values, 99).toFixed(2)} ms, ` +
    `max ${Math.max(...values).toFixed(2)} ms (${values.length} requests)`;
}

// A fixed sequence, so two runs send the same mix.
function makeRandom(seed) {
  return () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
}

// Memory (KiB), descriptors and CPU time (seconds, user and system) of a process, from /proc.
function processFacts(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) || [])[1]);
  // utime and stime, the 14th and 15th fields, in the kernel's fixed 100 ticks a second.
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return {
    rss: field('VmRSS'), hwm: field('VmHWM'), threads: field('Threads'),
    fds: fs.readdirSync(`/proc/${pid}/fd`).length, cpu: (Number(stat[11]) + Number(stat[12])) / 100,
  };
}

// ---------------------------------------------------------------------------------------------
// The service

class Service {
  // `openFiles`: soft and hard RLIMIT_NOFILE of the service, else the caller's; `log`: its KELO_LOG.
  static async start(binary, { openFiles, log = '' } = {}) {
    const dir = fs.mkdtempSync('/tmp/kelo-rel-');
    const socketPath = path.join(dir, 'ui.sock');
    const env = { ...process.env, KELO_PROC_SOCKET: path.join(dir, 'no-manager.sock'), KELO_LOG: log, NO_COLOR: '1' };
    const child = openFiles
      ? spawn('bash', ['-c', `ulimit -n ${openFiles} && exec "$0" "$@"`, binary, '--bind', socketPath], { env })
      : spawn(binary, ['--bind', socketPath], { env });
    const service = new Service(child, dir, socketPath);
    for (let i = 0; i < 500; i++) {
      if (await canConnect(socketPath)) return service;
      if (service.exit) break;
      await sleep(20);
    }
    throw new Error(`the service did not start: ${service.stderr}`);
  }

  constructor(child, dir, socketPath) {
    this.child = child;
    this.dir = dir;
    this.socketPath = socketPath;
    this.stdout = '';
    this.stderr = '';
    this.exit = null;
    child.stdout.on('data', (d) => { this.stdout += d; });
    child.stderr.on('data', (d) => { this.stderr += d; });
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
      this.exit = { code, signal };
      resolve(this.exit);
    }));
  }

  facts() { return processFacts(this.child.pid); }

  // SIGTERM, then the exit status, the time to exit and whether the socket file went.
  // The time is taken on a thread of its own, which sends the signal and watches the process end:
  // this thread may be busy with the events of thousands of connections just then.
  async stop() {
    const timing = new Promise((resolve, reject) => {
      const worker = new Worker(__filename, { workerData: { role: 'stop', pid: this.child.pid } });
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    const exit = await Promise.race([this.exited, sleep(30000).then(() => null)]);
    const ms = exit ? await timing : 30000;
    if (!exit) this.child.kill('SIGKILL');
    const socketLeft = fs.existsSync(this.socketPath);
    fs.rmSync(this.dir, { recursive: true, force: true });
    return { exit, ms, socketLeft };
  }
}

function canConnect(socketPath) {
  return new Promise((resolve) => {
    const socket = net.createConnection({ path: socketPath });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

function describeStop({ exit, ms, socketLeft }, service) {
  const status = !exit ? 'did not exit in 30 s' : exit.signal ? `killed by ${exit.signal}` : `exit status ${exit.code}`;
  const printed = (service.stdout + service.stderr).split('\n').filter(Boolean).length;
  return `SIGTERM: ${status} after ${ms.toFixed(0)} ms, socket file ${socketLeft ? 'LEFT BEHIND' : 'removed'}, ` +
    `${printed} lines printed`;
}

// ---------------------------------------------------------------------------------------------
// A raw HTTP/1.1 client connection: requests may be pipelined; answers are framed by their
// content-length (every answer of the service carries one).

class Connection {
  static open(socketPath) {
    return new Promise((resolve, reject) => {
      const connection = new Connection(net.createConnection({ path: socketPath }));
      connection.socket.once('connect', () => resolve(connection));
      connection.socket.once('error', reject);
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.pending = Buffer.alloc(0);
    this.waiting = [];
    this.ended = false;
    this.closed = new Promise((resolve) => socket.once('close', resolve));
    socket.on('data', (data) => this.receive(data));
    socket.on('error', () => {});
    socket.on('close', () => {
      this.ended = true;
      for (const w of this.waiting.splice(0)) w.reject(new Error('connection closed'));
    });
  }

  // The answer {status, length, close, ms}; `head`: an answer to HEAD, which has no body.
  request(bytes, { head = false } = {}) {
    return new Promise((resolve, reject) => {
      if (this.ended) return reject(new Error('connection closed'));
      this.waiting.push({ resolve, reject, head, start: now() });
      this.socket.write(bytes);
    });
  }

  receive(data) {
    this.pending = this.pending.length ? Buffer.concat([this.pending, data]) : data;
    while (this.waiting.length) {
      const end = this.pending.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = this.pending.subarray(0, end).toString('latin1');
      const waiter = this.waiting[0];
      const lengthMatch = head.match(/\r\ncontent-length: *(\d+)/i);
      const length = lengthMatch ? Number(lengthMatch[1]) : 0;
      const total = end + 4 + (waiter.head ? 0 : length);
      if (this.pending.length < total) return;
      this.pending = this.pending.subarray(total);
      this.waiting.shift();
      waiter.resolve({
        status: Number(head.slice(9, 12)),
        length,
        close: /\r\nconnection: *close/i.test(head),
        ms: now() - waiter.start,
      });
    }
  }

  close() {
    this.socket.destroy();
    return this.closed;
  }
}

// Opens `count` connections, at most `parallel` connects at a time so the listen queue holds.
async function openMany(socketPath, count, parallel = 256) {
  const connections = [];
  let failures = 0;
  for (let i = 0; i < count; i += parallel) {
    const batch = await Promise.allSettled(
      Array.from({ length: Math.min(parallel, count - i) }, () => Connection.open(socketPath)));
    for (const outcome of batch) {
      if (outcome.status === 'fulfilled') connections.push(outcome.value);
      else failures++;
    }
  }
  return { connections, failures };
}

const GET = (target, extra = '') => `GET ${target} HTTP/1.1\r\nhost: bench\r\n${extra}\r\n`;

// ---------------------------------------------------------------------------------------------
// connections: 10,000 keep-alive connections held open and served

async function measureConnections(options) {
  const count = options.connections;
  const service = await Service.start(options.binary);
  console.log(`\n## ${count} keep-alive connections`);
  await sleep(500);
  const idle = service.facts();
  console.log(`idle service: RSS ${mib(idle.rss)} MiB, ${idle.fds} descriptors, ${idle.threads} threads`);

  const t0 = now();
  const { connections, failures } = await openMany(service.socketPath, count);
  const first = await Promise.allSettled(connections.map((c) => c.request(GET('/health'))));
  const firstOk = first.filter((o) => o.status === 'fulfilled' && o.value.status === 200).length;
  console.log(`opened ${connections.length} (${failures} failed to connect), each answered once: ` +
    `${firstOk} x 200, in ${((now() - t0) / 1000).toFixed(1)} s`);
  await sleep(1000);
  const held = service.facts();
  console.log(`held: RSS ${mib(held.rss)} MiB, ${held.fds} descriptors; ` +
    `${((held.rss - idle.rss) * 1024 / connections.length).toFixed(0)} bytes of RSS per held connection`);

  // Every held connection asks at once, three times over, for the health and discovery documents.
  const rounds = [];
  for (const target of ['/health', '/.well-known/keloservice.json', '/health']) {
    const start = now();
    const answers = await Promise.allSettled(connections.map((c) => c.request(GET(target))));
    const ok = answers.filter((o) => o.status === 'fulfilled' && o.value.status === 200 && !o.value.close).length;
    rounds.push(`${target}: ${ok}/${connections.length} in ${(now() - start).toFixed(0)} ms`);
  }
  console.log(`all at once, kept alive: ${rounds.join('; ')}`);
  const busy = service.facts();
  console.log(`after the rounds: RSS ${mib(busy.rss)} MiB, peak ${mib(busy.hwm)} MiB`);

  await Promise.all(connections.map((c) => c.close()));
  await sleep(1500);
  const after = service.facts();
  console.log(`all closed: RSS ${mib(after.rss)} MiB, ${after.fds} descriptors`);

  // The memory the first crowd left is reused by the next: the same again costs nothing more.
  const again = await openMany(service.socketPath, count);
  const againOk = (await Promise.allSettled(again.connections.map((c) => c.request(GET('/health')))))
    .filter((o) => o.status === 'fulfilled' && o.value.status === 200).length;
  const heldAgain = service.facts();
  await Promise.all(again.connections.map((c) => c.close()));
  await sleep(1500);
  console.log(`a second ${count}: ${againOk} x 200; held RSS ${mib(heldAgain.rss)} MiB, ` +
    `closed ${mib(service.facts().rss)} MiB, ${service.facts().fds} descriptors`);
  console.log(describeStop(await service.stop(), service));
}

// ---------------------------------------------------------------------------------------------
// soak: mixed requests for a long while, RSS sampled every 5 s

const chunkedBody = '400\r\n' + 'c'.repeat(1024) + '\r\n' + '10\r\n' + 'd'.repeat(16) + '\r\n0\r\n\r\n';
const soakMix = [
  { name: 'page', weight: 2, status: 200, bytes: GET('/', 'x-forwarded-prefix: /admin/indexer/\r\n') },
  { name: 'health', weight: 3, status: 200, length: 61, bytes: GET('/health') },
  { name: 'discovery', weight: 2, status: 200, length: 152, bytes: GET('/.well-known/keloservice.json?x=1') },
  { name: 'not found', weight: 2, status: 404, length: 9, bytes: GET('/no/such/page') },
  { name: 'preflight', weight: 1, status: 200, length: 0,
    bytes: 'OPTIONS /rpc HTTP/1.1\r\nhost: bench\r\norigin: http://example.test\r\n' +
      'access-control-request-method: POST\r\n\r\n' },
  { name: 'head', weight: 1, status: 200, head: true, bytes: 'HEAD /health HTTP/1.1\r\nhost: bench\r\n\r\n' },
  { name: 'post body', weight: 1, status: 405, length: 0,
    bytes: 'POST /health HTTP/1.1\r\nhost: bench\r\ncontent-type: application/json\r\ncontent-length: 4096\r\n\r\n' +
      'b'.repeat(4096) },
  { name: 'post chunked', weight: 1, status: 200,
    bytes: 'POST / HTTP/1.1\r\nhost: bench\r\ntransfer-encoding: chunked\r\n\r\n' + chunkedBody },
];

async function measureSoak(options) {
  const service = await Service.start(options.binary);
  const durationMs = options.soakMinutes * 60000;
  console.log(`\n## soak, ${options.soakMinutes} min`);
  const weighted = soakMix.flatMap((kind) => Array(kind.weight).fill(kind));
  const counts = Object.fromEntries(soakMix.map((k) => [k.name, 0]));
  let wrong = 0;
  let failed = 0;
  let pageLength = 0;
  const deadline = now() + durationMs;

  const check = (kind, answer) => {
    counts[kind.name]++;
    if (kind.name === 'page' && !pageLength) pageLength = answer.length;
    const length = kind.name === 'page' ? pageLength : kind.length;
    if (answer.status !== kind.status || (length !== undefined && answer.length !== length)) wrong++;
  };

  // Keep-alive workers, some pipelining three requests at a time, and workers that open a fresh
  // connection for every request.
  const keepAlive = async (seed, pipelined) => {
    const random = makeRandom(seed);
    let connection = await Connection.open(service.socketPath);
    while (now() < deadline) {
      const kinds = Array.from({ length: pipelined ? 3 : 1 }, () => weighted[Math.floor(random() * weighted.length)]);
      try {
        const answers = await Promise.all(kinds.map((k) => connection.request(k.bytes, { head: k.head })));
        answers.forEach((a, i) => check(kinds[i], a));
      } catch {
        failed++;
        connection.close();
        connection = await Connection.open(service.socketPath);
      }
    }
    await connection.close();
  };
  const fresh = async (seed) => {
    const random = makeRandom(seed);
    while (now() < deadline) {
      const kind = weighted[Math.floor(random() * weighted.length)];
      try {
        const connection = await Connection.open(service.socketPath);
        check(kind, await connection.request(kind.bytes, { head: kind.head }));
        await connection.close();
      } catch {
        failed++;
      }
    }
  };

  const samples = [];
  const sample = () => {
    const facts = service.facts();
    const total = Object.values(counts).reduce((a, b) => a + b, 0);
    samples.push({ t: (durationMs - (deadline - now())) / 1000, ...facts, total });
  };
  sample();
  const sampler = setInterval(sample, 5000);
  const minuteLog = setInterval(() => {
    const s = samples[samples.length - 1];
    console.log(`  ${(s.t / 60).toFixed(0)} min: RSS ${mib(s.rss)} MiB, ${s.fds} descriptors, ${s.total} requests`);
  }, 60000);
  const workers = [];
  for (let i = 0; i < 12; i++) workers.push(keepAlive(1000 + i, false));
  for (let i = 0; i < 4; i++) workers.push(keepAlive(2000 + i, true));
  for (let i = 0; i < 4; i++) workers.push(fresh(3000 + i));
  await Promise.all(workers);
  clearInterval(sampler);
  clearInterval(minuteLog);
  sample();

  const total = Object.values(counts).reduce((a, b) => a + b, 0);
  const seconds = durationMs / 1000;
  console.log(`requests: ${total} in ${seconds.toFixed(0)} s (${(total / seconds).toFixed(0)}/s), ` +
    `wrong answers ${wrong}, failed exchanges ${failed}`);
  console.log(`mix: ${soakMix.map((k) => `${k.name} ${counts[k.name]}`).join(', ')}`);
  // The first minute is the warm-up: allocator arenas and buffers reach their working size.
  const warm = samples.filter((s) => s.t >= 60);
  const steady = warm.length >= 2 ? warm : samples;
  const rss = steady.map((s) => s.rss);
  const firstMinute = steady.filter((s) => s.t < steady[0].t + 60).map((s) => s.rss);
  const lastMinute = steady.filter((s) => s.t > steady[steady.length - 1].t - 60).map((s) => s.rss);
  const drift = percentile(lastMinute, 50) - percentile(firstMinute, 50);
  const n = steady.length;
  const mt = steady.reduce((a, s) => a + s.t, 0) / n;
  const mr = steady.reduce((a, s) => a + s.rss, 0) / n;
  const slope = steady.reduce((a, s) => a + (s.t - mt) * (s.rss - mr), 0) /
    (steady.reduce((a, s) => a + (s.t - mt) ** 2, 0) || 1);
  console.log(`RSS over ${samples.length} samples: start ${mib(samples[0].rss)} MiB; after the first minute ` +
    `min ${mib(Math.min(...rss))}, max ${mib(Math.max(...rss))} MiB; drift (median of the last minute ` +
    `minus that of the second) ${drift >= 0 ? '+' : ''}${drift} KiB; trend ${(slope * 60).toFixed(1)} KiB/min`);
  const last = samples[samples.length - 1];
  console.log(`descriptors: start ${samples[0].fds}, end ${last.fds}, max ${Math.max(...samples.map((s) => s.fds))}; ` +
    `threads ${last.threads}; service CPU ${last.cpu.toFixed(0)} s`);
  const minutes = samples.filter((s, i) => i % 12 === 0 || s === last);
  console.log(`RSS each minute (KiB): ${minutes.map((s) => s.rss).join(' ')}`);
  console.log(describeStop(await service.stop(), service));
}

// ---------------------------------------------------------------------------------------------
// slow: clients trickling their heads beside normal requests

async function measureSlow(options) {
  const service = await Service.start(options.binary);
  const slowCount = 1000;
  const stalledCount = 100;
  const trickleMs = 40000;
  console.log(`\n## ${slowCount} slow clients`);

  const normalLatencies = (forMs) => new Promise((resolve, reject) => {
    const worker = new Worker(__filename, { workerData: { socketPath: service.socketPath, forMs } });
    worker.once('message', resolve);
    worker.once('error', reject);
  });

  const cpuSince = (start) => `service CPU ${(service.facts().cpu - start).toFixed(2)} s`;
  let cpu = service.facts().cpu;
  const baseline = await normalLatencies(10000);
  console.log(`without slow clients: ${latencySummary(baseline)}; ${cpuSince(cpu)}`);
  cpu = service.facts().cpu;

  // Each slow client sends its 60-byte head one byte at a time over 40 s, well within the 75 s
  // head timeout; each stalled one sends half a head and then nothing.
  const head = GET('/health', 'x-slow: ' + 'z'.repeat(16) + '\r\n');
  const { connections: slow } = await openMany(service.socketPath, slowCount);
  const { connections: stalled } = await openMany(service.socketPath, stalledCount);
  const stallStart = now();
  for (const c of stalled) c.socket.write(head.slice(0, head.length / 2));
  const stalledClosedAt = stalled.map((c) => c.closed.then(() => now() - stallStart));
  const interval = trickleMs / head.length;
  const slowAnswers = slow.map(async (c, i) => {
    await sleep((i % 100) * (interval / 100));  // spread the bytes of all clients over the interval
    const answer = c.request(head.slice(0, 1));
    for (let at = 1; at < head.length; at++) {
      await sleep(interval);
      c.socket.write(head[at]);
    }
    return answer;
  });

  const midway = sleep(trickleMs / 2).then(() => service.facts());
  const during = await normalLatencies(trickleMs - 5000);
  console.log(`during the trickle:   ${latencySummary(during)}; ${cpuSince(cpu)}`);
  const facts = await midway;
  console.log(`service halfway through the trickle: RSS ${mib(facts.rss)} MiB, ${facts.fds} descriptors`);
  const outcomes = await Promise.allSettled(slowAnswers);
  const answered = outcomes.filter((o) => o.status === 'fulfilled' && o.value.status === 200).length;
  console.log(`slow clients answered: ${answered}/${slowCount}`);
  const closedAfter = await Promise.all(stalledClosedAt);
  console.log(`stalled clients closed by the service: ${closedAfter.length}/${stalledCount}, ` +
    `${(Math.min(...closedAfter) / 1000).toFixed(1)} to ${(Math.max(...closedAfter) / 1000).toFixed(1)} s ` +
    'after their half head');
  slow.forEach((c) => c.close());
  console.log(describeStop(await service.stop(), service));
}

// A normal client, on its own thread so that the slow clients' timers do not delay it: GET /health
// on one keep-alive connection and on a fresh connection, in turn. Posts the latencies.
async function normalClient({ socketPath, forMs }) {
  const latencies = [];
  const kept = await Connection.open(socketPath);
  const deadline = now() + forMs;
  while (now() < deadline) {
    latencies.push((await kept.request(GET('/health'))).ms);
    const start = now();
    const fresh = await Connection.open(socketPath);
    await fresh.request(GET('/health'));
    latencies.push(now() - start);
    fresh.close();
    await sleep(5);
  }
  await kept.close();
  parentPort.postMessage(latencies);
}

// ---------------------------------------------------------------------------------------------
// descriptors: the open-files limit run out and recovered from

async function measureDescriptors(options) {
  const limit = 256;
  const burst = 600;
  const cycles = 5;
  const service = await Service.start(options.binary, { openFiles: limit });
  console.log(`\n## open-files limit ${limit}, ${cycles} cycles of ${burst} connections`);
  const kept = await Connection.open(service.socketPath);
  await kept.request(GET('/health'));
  const baseline = service.facts();
  console.log(`start: ${baseline.fds} descriptors, RSS ${mib(baseline.rss)} MiB`);
  let keptServed = 0;
  const recoveries = [];
  for (let cycle = 0; cycle < cycles; cycle++) {
    const { connections } = await openMany(service.socketPath, burst);
    // Until the service holds every descriptor it may.
    for (let i = 0; i < 500 && service.facts().fds < limit; i++) await sleep(10);
    const full = service.facts().fds;
    // The connection it has is served meanwhile.
    if ((await kept.request(GET('/health'))).status === 200) keptServed++;
    await Promise.all(connections.map((c) => c.close()));
    const start = now();
    let answer = null;
    while (!answer) {
      try {
        const fresh = await Connection.open(service.socketPath);
        answer = await Promise.race([fresh.request(GET('/health')), sleep(5000).then(() => null)]);
        fresh.close();
      } catch {
        await sleep(1);
      }
    }
    recoveries.push(now() - start);
    await sleep(300);
    const after = service.facts();
    console.log(`cycle ${cycle + 1}: ${full} descriptors at the limit; ${burst} closed, a new connection served ` +
      `after ${recoveries[cycle].toFixed(0)} ms; then ${after.fds} descriptors, RSS ${mib(after.rss)} MiB`);
  }
  console.log(`the kept connection was served at the limit in ${keptServed}/${cycles} cycles; ` +
    `recovery ${Math.min(...recoveries).toFixed(0)} to ${Math.max(...recoveries).toFixed(0)} ms`);
  kept.close();
  const stopped = await service.stop();
  const warnings = service.stdout.split('\n').filter((l) => l.includes('accept error')).length;
  console.log(`accept-error warnings printed: ${warnings}; ${describeStop(stopped, service)}`);
}

// ---------------------------------------------------------------------------------------------
// endless: framing lines that never end, each on a fresh service

async function measureEndless(options) {
  const total = 64 * 1024 * 1024;
  const post = 'POST / HTTP/1.1\r\nhost: bench\r\ntransfer-encoding: chunked\r\n\r\n';
  const lines = [
    { name: 'chunk-size line', start: post, filler: '0' },
    { name: 'chunk extension', start: post + '5;e=', filler: 'a' },
    { name: 'trailer field', start: post + '0\r\nx-t: ', filler: 'a' },
  ];
  console.log(`\n## framing lines that never end, up to ${total / 1048576} MiB each`);
  for (const line of lines) {
    const service = await Service.start(options.binary);
    const before = service.facts();
    const connection = await Connection.open(service.socketPath);
    const answer = connection.request(line.start).catch(() => null);
    const piece = Buffer.alloc(1 << 20, line.filler);
    let sent = 0;
    while (sent < total && !connection.ended) {
      const room = connection.socket.write(piece);
      sent += piece.length;
      if (!room) await Promise.race([new Promise((r) => connection.socket.once('drain', r)), connection.closed]);
    }
    const outcome = await Promise.race([answer, sleep(2000).then(() => undefined)]);
    const after = service.facts();
    const said = outcome ? `answered ${outcome.status}${outcome.close ? ', connection: close' : ''}` :
      outcome === null ? 'closed without an answer' : 'no answer 2 s after the last byte, still open';
    console.log(`${line.name}: ${(sent / 1048576).toFixed(0)} MiB written before the service stopped reading or ` +
      `all was sent; ${said}; RSS ${mib(before.rss)} -> ${mib(after.rss)} MiB (peak ${mib(after.hwm)} MiB)`);
    connection.close();
    console.log(describeStop(await service.stop(), service));
  }
}

// ---------------------------------------------------------------------------------------------
// stops: SIGTERM while connections keep coming, and while every descriptor is taken

// Connects and closes at once, `parallel` at a time, until `forMs` has passed; posts the count.
async function flood({ socketPath, forMs, parallel }) {
  const deadline = now() + forMs;
  let connections = 0;
  const loop = async () => {
    while (now() < deadline) {
      await new Promise((resolve) => {
        const socket = net.createConnection({ path: socketPath });
        socket.once('connect', () => { connections++; socket.destroy(); resolve(); });
        socket.once('error', () => setTimeout(resolve, 1));
      });
    }
  };
  await Promise.all(Array.from({ length: parallel }, loop));
  parentPort.postMessage(connections);
}

// `count` field lines named `name` and a number, each value `size` bytes.
const fieldLines = (count, size, name = 'x-f') =>
  Array.from({ length: count }, (_, i) => `${name}${i}: ${'v'.repeat(size)}\r\n`).join('');

// A chunked POST with `headFields` tiny fields beside host and transfer-encoding, and a trailer of
// `trailerFields`.
const manyFieldsPost = (headFields, trailerFields) => 'POST /health HTTP/1.1\r\nhost: bench\r\n' +
  'transfer-encoding: chunked\r\n' + 'a:\r\n'.repeat(headFields) + '\r\n5\r\nhello\r\n0\r\n' +
  'a:\r\n'.repeat(trailerFields) + '\r\n';

// Opens `count` connections, writes `bytes` on each, and sends SIGTERM at once: how long the stop
// takes with that much work queued.
async function stopWithQueued(options, name, bytes, count) {
  const service = await Service.start(options.binary);
  const { connections } = await openMany(service.socketPath, count);
  await Promise.all(connections.map((c) => new Promise((resolve) => c.socket.write(bytes, resolve))));
  const stopped = await service.stop();
  console.log(`${count} connections, each with ${name} sent: ${describeStop(stopped, service)}`);
  connections.forEach((c) => c.close());
}

async function measureStops(options) {
  const floodMs = 20000;
  console.log('\n## SIGTERM under a connect and close flood, and with no descriptor free');
  {
    const service = await Service.start(options.binary);
    const workers = Array.from({ length: 4 }, () => new Promise((resolve, reject) => {
      const worker = new Worker(__filename,
        { workerData: { role: 'flood', socketPath: service.socketPath, forMs: floodMs, parallel: 16 } });
      worker.once('message', resolve);
      worker.once('error', reject);
    }));
    await sleep(2000);
    const stopped = service.stop();
    const connections = (await Promise.all(workers)).reduce((a, b) => a + b, 0);
    console.log(`flood of ${floodMs / 1000} s (4 threads, 16 connects at a time each, ${connections} connections), ` +
      `SIGTERM after 2 s; ${describeStop(await stopped, service)}`);
  }
  {
    const limit = 64;
    const service = await Service.start(options.binary, { openFiles: limit });
    const { connections } = await openMany(service.socketPath, 200);
    for (let i = 0; i < 500 && service.facts().fds < limit; i++) await sleep(10);
    const full = service.facts().fds;
    const stopped = await service.stop();
    console.log(`open-files limit ${limit}, ${connections.length} connections opened (${full} descriptors held, ` +
      `the rest queued); ${describeStop(stopped, service)}`);
    connections.forEach((c) => c.close());
  }
  await stopWithQueued(options, 'a request of 8,130 fields and 8,000 trailer fields', manyFieldsPost(8128, 8000), 2000);
  await stopWithQueued(options, 'a request of 100 fields and 100 trailer fields (the most allowed)',
    manyFieldsPost(98, 100), 2000);
}

// ---------------------------------------------------------------------------------------------
// heads: connections that hold large heads, and what is left once they close

async function measureHeads(options) {
  const count = 300;
  // A head of 32 KiB, as large as a head may be, in 100 fields: host and 99 more (98 and
  // content-length for the POST).
  const fields = (n) => 'host: bench\r\n' + fieldLines(n, 320);
  const kinds = [
    { name: '8,160 empty fields, its body never sent',
      bytes: 'POST /health HTTP/1.1\r\nhost: bench\r\ncontent-length: 1000\r\n' + 'a:\r\n'.repeat(8160) + '\r\n' },
    { name: '32 KiB in 100 fields, never finished', bytes: `GET /health HTTP/1.1\r\n${fields(99)}` },
    { name: '32 KiB in 100 fields, its body never sent',
      bytes: `POST /health HTTP/1.1\r\n${fields(98)}content-length: 1000\r\n\r\n` },
    { name: '32 KiB in 100 fields asking for the page, never read', bytes: `GET / HTTP/1.1\r\n${fields(99)}\r\n`,
      unread: true },
  ];
  console.log(`\n## ${count} connections holding a large head, two rounds each`);
  for (const kind of kinds) {
    const service = await Service.start(options.binary);
    await sleep(300);
    const idle = service.facts();
    const rounds = [];
    for (let round = 0; round < 2; round++) {
      const { connections } = await openMany(service.socketPath, count);
      for (const c of connections) {
        if (kind.unread) c.socket.pause();
        c.socket.write(kind.bytes);
      }
      await sleep(1500);
      const held = service.facts();
      const open = connections.filter((c) => !c.ended).length;
      await Promise.all(connections.map((c) => c.close()));
      await sleep(2000);
      const after = service.facts();
      rounds.push(`held ${mib(held.rss)} MiB (${open} open, ` +
        `${((held.rss - idle.rss) / count).toFixed(1)} KiB a connection), closed ${mib(after.rss)} MiB`);
    }
    console.log(`${kind.name} (${kind.bytes.length} bytes): idle RSS ${mib(idle.rss)} MiB; ${rounds.join('; ')}; ` +
      `peak ${mib(service.facts().hwm)} MiB`);
    await service.stop();
  }
}

// ---------------------------------------------------------------------------------------------
// fields: the service's CPU time per request with many fields in the head and in the trailer

async function measureFields(options) {
  const kinds = [
    { name: '4,000 fields and 4,000 trailer fields', bytes: manyFieldsPost(3998, 4000), requests: 400 },
    { name: '8,130 fields and 8,000 trailer fields', bytes: manyFieldsPost(8128, 8000), requests: 200 },
    { name: '100 fields and 100 trailer fields (the most allowed)', bytes: manyFieldsPost(98, 100), requests: 4000 },
  ];
  console.log('\n## CPU time per request with many fields, each request on a connection of its own, 8 at a time');
  for (const kind of kinds) {
    const service = await Service.start(options.binary);
    const before = service.facts().cpu;
    const statuses = {};
    let sent = 0;
    const client = async () => {
      while (sent < kind.requests) {
        sent++;
        const connection = await Connection.open(service.socketPath);
        const answer = await connection.request(kind.bytes).catch(() => null);
        const status = answer ? answer.status : 'none';
        statuses[status] = (statuses[status] || 0) + 1;
        await connection.close();
      }
    };
    await Promise.all(Array.from({ length: 8 }, client));
    await sleep(200);
    const cpu = service.facts().cpu - before;
    console.log(`${kind.name} (${kind.bytes.length} bytes): ${kind.requests} requests, answers ` +
      `${Object.entries(statuses).map(([k, v]) => `${k} x ${v}`).join(', ')}; service CPU ${cpu.toFixed(2)} s, ` +
      `${(cpu / kind.requests * 1000).toFixed(3)} ms a request`);
    await service.stop();
  }
}

// ---------------------------------------------------------------------------------------------
// slowreaders: readers of pipelined answers at a few hundred to a few thousand bytes a second

// Reads at `rate` bytes a second, a tenth of that every 100 ms, starting after `delayMs`; resolves
// with the bytes read and whether the connection ended, once `forMs` have passed or it ended.
function readAt(connection, rate, delayMs, forMs) {
  return new Promise((resolve) => {
    const socket = connection.socket;
    socket.removeAllListeners('data');
    socket.pause();
    let got = 0;
    let ended = false;
    socket.on('end', () => { ended = true; });
    socket.on('close', () => { ended = true; });
    const start = now() + delayMs;
    const tick = setInterval(() => {
      if (now() < start) return;
      let want = rate / 10;
      let chunk;
      while (want > 0 && (chunk = socket.read(Math.min(want, socket.readableLength || want))) !== null) {
        got += chunk.length;
        want -= chunk.length;
      }
      if (ended || now() - start > forMs) {
        clearInterval(tick);
        resolve({ got, ended });
      }
    }, 100);
  });
}

// Node takes what the socket holds in steps of up to 64 KiB, so each reader takes its bytes from
// the socket in bursts, as far ahead of its rate as that.
async function measureSlowReaders(options) {
  const forMs = 240000;
  const service = await Service.start(options.binary, { log: 'kelo_indexer_ui::http=debug' });
  console.log(`\n## readers that read at a given rate, for ${forMs / 1000} s after half a second`);
  const readers = [
    ...[0, 250, 500, 1000, 2000, 3000].map((rate) => ({
      rate, what: '50 pipelined style sheets (232,803 bytes each)',
      request: GET('/assets/bootstrap/5.3.3/css/bootstrap.min.css').repeat(50),
    })),
    ...[0, 1000].map((rate) => ({ rate, what: '4,000 pipelined GET /health', request: GET('/health').repeat(4000) })),
  ];
  const outcomes = [];
  for (const reader of readers) {
    const connection = await Connection.open(service.socketPath);
    connection.socket.write(reader.request);
    outcomes.push(readAt(connection, reader.rate, 500, forMs).then((outcome) => ({ ...reader, ...outcome })));
  }
  for (const { rate, what, got } of await Promise.all(outcomes)) {
    console.log(`${what} at ${rate} bytes a second: ${got} bytes read`);
  }
  // A cut connection's reader sees its end only once it has read what was queued before the cut.
  const cuts = service.stdout.split('\n').filter((l) => l.includes('moved too slowly'));
  console.log(`connections cut by the service: ${cuts.length} of ${readers.length}` +
    cuts.map((l) => `\n  ${l.slice(l.indexOf('closing'))}`).join(''));
  console.log(describeStop(await service.stop(), service));
}

// ---------------------------------------------------------------------------------------------
// stalls: bodies and answers that stall once the head is complete

async function measureStalls(options) {
  const perKind = 50;
  const service = await Service.start(options.binary);
  console.log(`\n## stalls after a complete head, ${perKind} connections of each kind`);
  const post = (fields) => `POST /health HTTP/1.1\r\nhost: bench\r\n${fields}\r\n`;
  const manyHealth = GET('/health').repeat(4000);
  const kinds = [
    { name: 'a body trickled a byte every 20 s', start: post('content-length: 100000\r\n'), trickle: 'b' },
    { name: 'answers never read (4,000 pipelined GET /health)', start: manyHealth, unread: true },
    { name: 'expect: 100-continue, then no body', start: post('expect: 100-continue\r\ncontent-length: 10\r\n') },
    { name: 'a chunk line trickled a byte every 20 s', start: post('transfer-encoding: chunked\r\n') + '5;e=',
      trickle: 'a' },
  ];
  console.log(`kinds: ${kinds.map((k) => k.name).join('; ')}`);
  const idleFds = service.facts().fds;
  const start = now();
  const groups = [];
  for (const kind of kinds) {
    const { connections } = await openMany(service.socketPath, perKind);
    for (const c of connections) {
      if (kind.unread) c.socket.pause();
      c.socket.write(kind.start);
    }
    groups.push({ kind, connections });
  }
  const trickle = setInterval(() => {
    for (const { kind, connections } of groups) {
      if (kind.trickle) connections.forEach((c) => !c.ended && c.socket.write(kind.trickle));
    }
  }, 20000);
  // A slow but real body beside them: 2,000 bytes a second for 90 s.
  const real = await Connection.open(service.socketPath);
  const realAnswer = real.request(post('content-length: 180000\r\n'));
  const realFeed = setInterval(() => real.socket.write('r'.repeat(200)), 100);
  // A client that does not read does not see its connection close either: for those the service's
  // descriptors tell (one for each connection it holds, beside those it holds idle).
  const open = () => groups.filter(({ kind }) => !kind.unread).map(({ kind, connections }) =>
    `${connections.filter((c) => !c.ended).length} of ${connections.length} ${kind.name}`).join('; ');
  console.log(`the service holds ${idleFds} descriptors idle, ${service.facts().fds} with all these connections`);
  for (const at of [30, 70, 100]) {
    await sleep(start + at * 1000 - now());
    console.log(`after ${at} s: the service holds ${service.facts().fds} descriptors; still open: ${open()}`);
  }
  clearInterval(trickle);
  await sleep(Math.max(0, start + 92000 - now()));
  clearInterval(realFeed);
  const answer = await Promise.race([realAnswer, sleep(5000).then(() => null)]).catch(() => null);
  console.log(`the slow but real body (180,000 bytes at 2,000 a second): ${answer ? `answered ${answer.status}` :
    'NOT answered'}`);
  for (const { connections } of groups) connections.forEach((c) => c.close());
  real.close();
  console.log(describeStop(await service.stop(), service));
}

// ---------------------------------------------------------------------------------------------

async function main() {
  const options = parseOptions(process.argv.slice(2));
  console.log(`# kelo_indexer_ui reliability, ${new Date().toISOString()}, ${os.cpus().length} cores, ` +
    `load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  const measure = {
    connections: measureConnections, soak: measureSoak, slow: measureSlow, descriptors: measureDescriptors,
    endless: measureEndless, stops: measureStops, stalls: measureStalls, heads: measureHeads, fields: measureFields,
    slowreaders: measureSlowReaders,
  };
  for (const name of options.measurements) await measure[name](options);
}

// Sends SIGTERM to `pid` and posts the milliseconds until it has ended (a zombie or gone).
function timeStop({ pid }) {
  const start = now();
  process.kill(pid, 'SIGTERM');
  while (now() - start < 30000) {
    let state = 'gone';
    try {
      state = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0];
    } catch {
      // reaped already
    }
    if (state === 'Z' || state === 'X' || state === 'gone') break;
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 0.5);
  }
  parentPort.postMessage(now() - start);
}

if (isMainThread) {
  main().then(() => process.exit(0), (e) => { console.error(`reliability: ${e.message}`); process.exit(1); });
} else if (workerData.role === 'stop') {
  timeStop(workerData);
} else if (workerData.role === 'flood') {
  flood(workerData);
} else {
  normalClient(workerData);
}
