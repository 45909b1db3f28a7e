#!/usr/bin/env node
// Turns the measurements of bench/run into the Markdown report: prints it, and with --docs FILE
// writes it into FILE between the bench:begin and bench:end markers (appending a section with
// them when FILE has none), leaving the rest of FILE as it is.
//
//   report.js [--docs FILE] LOAD_JSONL START_STOP_JSON LOGGER_JSON SYSCALLS_JSON key=value...
'use strict';
const fs = require('fs');

const begin = '<!-- bench:begin -->';
const end = '<!-- bench:end -->';
const sectionHeading = '## Service, nginx and the ceiling';
const clientBoundShare = 0.9;

const args = process.argv.slice(2);
let docs = null;
if (args[0] === '--docs') {
  docs = args[1];
  args.splice(0, 2);
}
const [loadFile, startStopFile, loggerFile, syscallsFile, ...pairs] = args;
if (!syscallsFile) {
  console.error('usage: report.js [--docs FILE] LOAD_JSONL START_STOP_JSON LOGGER_JSON SYSCALLS_JSON key=value...');
  process.exit(2);
}
const meta = Object.fromEntries(pairs.map((pair) => {
  const at = pair.indexOf('=');
  return [pair.slice(0, at), pair.slice(at + 1)];
}));
const runs = fs.readFileSync(loadFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
const startStop = JSON.parse(fs.readFileSync(startStopFile, 'utf8'));
const logger = JSON.parse(fs.readFileSync(loggerFile, 'utf8'));
// System call name to calls per answer, per server; null where perf could not count them.
const syscalls = JSON.parse(fs.readFileSync(syscallsFile, 'utf8'));

const median = (values) => {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const whole = (n) => (n === null ? '–' : Math.round(n).toLocaleString('en-US'));
const fixed = (n, digits) => (n === null || n === undefined ? '–' : n.toFixed(digits));
const ratio = (a, b) => (a === null || b === null || b === 0 ? null : a / b);
const mib = (kib) => Number(kib) / 1024;

// The medians of one cell: one server, one path, one connection count.
function cell(server, path, connections) {
  const results = runs
    .filter((r) => r.server === server && r.path === path && r.connections === connections)
    .map((r) => r.result);
  const answered = results.filter((r) => r && r.answers > 0);
  return {
    rps: median(answered.map((r) => r.requests_per_second)),
    p99: median(answered.map((r) => r.latency_us.p99)),
    cpu: median(answered.filter((r) => r.server_cpu_us_per_answer > 0).map((r) => r.server_cpu_us_per_answer)),
    clientBound: answered.some((r) => r.cpu_share >= clientBoundShare),
    failed: results.length - answered.length + answered.reduce((sum, r) => sum + r.errors, 0),
  };
}

const paths = [...new Set(runs.map((r) => r.path))];
const connectionCounts = [...new Set(runs.map((r) => r.connections))].sort((a, b) => a - b);
const servers = ['service', 'nginx', 'ceiling'];
const cells = {};
for (const path of paths) {
  for (const connections of connectionCounts) {
    for (const server of servers) cells[`${server} ${path} ${connections}`] = cell(server, path, connections);
  }
}
const at = (server, path, connections) => cells[`${server} ${path} ${connections}`];
const marked = (c, text) => text + (c.clientBound ? '*' : '') + (c.failed ? '!' : '');

const lines = [];
const pinning = meta.server_cpus
  ? `servers on cores ${meta.server_cpus}, the load generator on ${meta.client_cpus}`
  : 'client and servers not pinned: too few cores to keep them apart';
lines.push(
  `Made by \`${meta.command}\` on ${meta.date}: ${meta.cpu_model}, ${meta.cores} cores; ${pinning}. ` +
    `Load average ${meta.load_at_start} at the start and ${meta.load_at_end} at the end ` +
    '(1, 5 and 15 minutes; other work on the machine shows in the figures). ' +
    `The virtual machine's host took ${meta.steal_percent}% of its CPU time during the run (steal, from /proc/stat).`,
  '',
  `The service ran ${meta.service_threads} worker threads; nginx ${meta.nginx_version} as many worker ` +
    `processes; the ceiling ${meta.ceiling_threads} threads; the load generator up to ${meta.client_threads} ` +
    `threads, one per connection at most. Each cell is the median of ${meta.rounds} rounds of ` +
    `${meta.warmup} warm-up and ${meta.duration} measured; within a round the three servers take turns, ` +
    `a different one first each round. GET / is the ${whole(Number(meta.page_bytes))}-byte page with the ` +
    `snippet for an empty base path; GET / (br) the same page asked for with \`accept-encoding: br\`, ` +
    `${whole(Number(meta.page_br_bytes))} bytes, which nginx sends from a file holding the service's own Brotli ` +
    `bytes (\`brotli_static\`, Debian's libnginx-mod-http-brotli-static); GET /health the ` +
    `${meta.health_bytes}-byte document. CPU is each server's user and system time within the measured ` +
    'window (nginx: its master and workers) divided by the answers.',
  '',
  '| Request | Connections | service req/s | nginx req/s | ceiling req/s | service / nginx | service / ceiling | ' +
    'p99 µs: service, nginx, ceiling | CPU µs per answer: service, nginx, ceiling |',
  '|---|---:|---:|---:|---:|---:|---:|---:|---:|',
);
for (const path of paths) {
  for (const connections of connectionCounts) {
    const [s, n, c] = servers.map((server) => at(server, path, connections));
    lines.push(
      `| GET ${path} | ${connections} | ${marked(s, whole(s.rps))} | ${marked(n, whole(n.rps))} | ` +
        `${marked(c, whole(c.rps))} | ${fixed(ratio(s.rps, n.rps), 2)} | ${fixed(ratio(s.rps, c.rps), 2)} | ` +
        `${whole(s.p99)}, ${whole(n.p99)}, ${whole(c.p99)} | ${fixed(s.cpu, 1)}, ${fixed(n.cpu, 1)}, ${fixed(c.cpu, 1)} |`,
    );
  }
}
const anyMark = Object.values(cells).some((c) => c.clientBound || c.failed);
if (anyMark) {
  lines.push('', '\\* client-bound in at least one round: the load generator used 90% or more of its ' +
    'threads\' time. ! errors or failed runs: an answer that was not a complete 200 of the expected size.');
}

// What the load generator costs per answer, where the server is cheapest.
const ceilingHealth = runs.filter((r) => r.server === 'ceiling' && r.path === '/health' && r.result &&
  r.result.answers > 0);
const busiest = ceilingHealth.length
  ? ceilingHealth.reduce((a, b) => (b.result.requests_per_second > a.result.requests_per_second ? b : a))
  : null;
const fastest = Math.max(...Object.values(cells).map((c) => c.rps || 0));
if (busiest) {
  const r = busiest.result;
  const cpuPerAnswer = r.cpu_seconds / r.answers;
  const capacity = Number(meta.client_threads) / cpuPerAnswer;
  const times = capacity / fastest;
  lines.push(
    '',
    `Load generator: ${fixed(cpuPerAnswer * 1e6, 2)} µs of CPU per answer (against the ceiling, GET /health, ` +
      `${busiest.connections} connections), so its ${meta.client_threads} threads could drive about ` +
      `${whole(capacity)} requests/s, ${fixed(times, 1)} times the fastest median here (${whole(fastest)}/s). ` +
      (times >= 2
        ? 'That is more than twice, so the client is not what limits the rates above.'
        : 'That is less than twice: the fastest cells say as much about the client as about the server.'),
  );
}

lines.push('');
if (syscalls) {
  lines.push(
    'System calls per answer, GET /health at 64 connections: `perf stat` of the system-call tracepoints on ' +
      'the server over one second of load, divided by the load generator\'s requests in that second (one write ' +
      'each); "other" counts every call not named. Calls under 0.005 per answer are left out.',
    '',
    '| Server | Calls per answer | In all |',
    '|---|---|---:|',
  );
  for (const server of ['service', 'ceiling']) {
    const counts = syscalls[server];
    if (!counts) {
      lines.push(`| ${server} | not counted | |`);
      continue;
    }
    const named = Object.entries(counts).filter(([, n]) => n >= 0.005).sort((a, b) => b[1] - a[1]);
    const total = Object.values(counts).reduce((sum, n) => sum + n, 0);
    lines.push(`| ${server} | ${named.map(([name, n]) => `${name} ${fixed(n, 2)}`).join(', ')} | ${fixed(total, 2)} |`);
  }
} else {
  lines.push('System calls per answer: not counted, perf cannot count system calls on this machine.');
}

const loggerMedian = (threads) => (logger.benchmarks || []).find(
  (b) => b.name.startsWith('log_call/') && b.threads === threads && b.aggregate_name === 'median');
const nanosecondsPer = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };
const perCall = (b, field) => (b ? `${fixed((b[field] * nanosecondsPer[b.time_unit]) / 1000, 2)} µs` : '–');
const [log1, log8] = [loggerMedian(1), loggerMedian(8)];
const timing = (s) => (s ? `${fixed(s.median, 2)} ms (${fixed(s.min, 2)} to ${fixed(s.max, 2)})` : '–');
const idleRss = mib(meta.idle_rss_kib);
const heldRss = mib(meta.held_rss_kib);
const perConnectionKib = (Number(meta.held_rss_kib) - Number(meta.idle_rss_kib)) / Number(meta.idle_connections);
lines.push(
  '',
  '| Figure | Measured | Goal |',
  '|---|---|---|',
  `| idle RSS (after one answer) | ${fixed(idleRss, 1)} MiB | at most 4 MiB |`,
  `| RSS with ${whole(Number(meta.idle_connections))} idle keep-alive connections | ${fixed(heldRss, 1)} MiB, ` +
    `${fixed(perConnectionKib, 1)} KiB per connection | at most 64 MiB |`,
  `| exec to accepting, median of ${startStop.runs} (min to max) | ${timing(startStop.exec_to_accepting_ms)} | ` +
    'under 10 ms |',
  `| exec to the first answer of GET /health | ${timing(startStop.exec_to_first_answer_ms)} | |`,
  `| SIGTERM to exit, process manager listening | ${timing(startStop.sigterm_to_exit_ms)} | under 50 ms |`,
  `| \`KeloLogger::log\`, 1 thread | ${perCall(log1, 'real_time')} | |`,
  `| \`KeloLogger::log\`, 8 threads at once | ${perCall(log8, 'real_time')} wall per call, ` +
    `${perCall(log8, 'cpu_time')} CPU | |`,
);
if (startStop.failed > 0 || Number(meta.stop_records) < Number(meta.start_stop_runs)) {
  lines.push('', `Start and stop: ${startStop.failed} of ${startStop.runs} runs failed; the process manager ` +
    `received "received SIGTERM" ${meta.stop_records} times.`);
}

const health64 = ['service', 'nginx', 'ceiling'].map((s) => at(s, '/health', 64));
const page64 = ['service', 'nginx'].map((s) => at(s, '/', 64));
const compressed64 = ['service', 'nginx'].map((s) => at(s, '/ (br)', 64));
if (health64.every(Boolean) && page64.every(Boolean)) {
  const verdict = (ok) => (ok ? 'met' : 'not met');
  const [hs, hn, hc] = health64;
  const [ps, pn] = page64;
  const healthRatio = ratio(hs.rps, hn.rps);
  const ceilingShare = ratio(hs.rps, hc.rps);
  const pageRatio = ratio(ps.rps, pn.rps);
  lines.push(
    '',
    'Goals at 64 connections:',
    '',
    `- GET /health at least 1.3 times nginx: ${fixed(healthRatio, 2)}, ${verdict(healthRatio >= 1.3)}.`,
    `- GET /health p99 no higher than nginx's: ${whole(hs.p99)} against ${whole(hn.p99)} µs, ` +
      `${verdict(hs.p99 !== null && hs.p99 <= hn.p99)}.`,
    `- GET /health at least 85% of the ceiling: ${fixed(100 * (ceilingShare || 0), 0)}%, ` +
      `${verdict(ceilingShare >= 0.85)}.`,
    `- GET / at least nginx: ${fixed(pageRatio, 2)}, ${verdict(pageRatio >= 1)}.`,
    ...(compressed64.every(Boolean) ? [
      '- GET / (br) at least nginx with the same precompressed bytes: ' +
        `${fixed(ratio(compressed64[0].rps, compressed64[1].rps), 2)}, ` +
        `${verdict(ratio(compressed64[0].rps, compressed64[1].rps) >= 1)}; CPU per answer ` +
        `${fixed(compressed64[0].cpu, 1)} against ${fixed(compressed64[1].cpu, 1)} µs.`,
    ] : []),
    `- idle RSS at most 4 MiB: ${verdict(idleRss <= 4)}; ${whole(Number(meta.idle_connections))} idle ` +
      `connections at most 64 MiB in all: ${verdict(heldRss <= 64)}.`,
    `- exec to accepting under 10 ms: ${verdict(startStop.exec_to_accepting_ms?.median < 10)}; ` +
      `SIGTERM to exit under 50 ms: ${verdict(startStop.sigterm_to_exit_ms?.median < 50)}.`,
  );
}

const section = lines.join('\n');
console.log(section);

if (docs) {
  const text = fs.existsSync(docs) ? fs.readFileSync(docs, 'utf8') : '# Benchmarks\n';
  const from = text.indexOf(begin);
  const to = text.indexOf(end);
  const generated = `${begin}\n${section}\n${end}`;
  const updated = from >= 0 && to > from
    ? text.slice(0, from) + generated + text.slice(to + end.length)
    : `${text.replace(/\n*$/, '\n')}\n${sectionHeading}\n\n${generated}\n`;
  fs.writeFileSync(docs, updated);
}
