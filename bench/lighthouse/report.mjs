// Turns the runs of bench/lighthouse/run into the Markdown report: prints it, and with --docs FILE
// writes it into FILE between the lighthouse:begin and lighthouse:end markers (appending a
// section with them when FILE has none).
//
//   node report.mjs [--docs FILE] RESULTS_JSONL WIRE_JSON key=value...
import { existsSync, readFileSync, writeFileSync } from 'node:fs';

const begin = '<!-- lighthouse:begin -->';
const end = '<!-- lighthouse:end -->';
const args = process.argv.slice(2);
let docs = null;
if (args[0] === '--docs') {
  docs = args[1];
  args.splice(0, 2);
}
const [resultsFile, wireFile, ...pairs] = args;
const meta = Object.fromEntries(pairs.map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]));
const runs = readFileSync(resultsFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
const wire = existsSync(wireFile) ? JSON.parse(readFileSync(wireFile, 'utf8')) : null;

const median = (values) => {
  const known = values.filter((v) => v !== null && v !== undefined);
  if (known.length === 0) return null;
  const sorted = [...known].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const dash = '–';
const seconds = (ms) => (ms === null ? dash : `${(ms / 1000).toFixed(1)} s`);
const score = (s) => (s === null ? dash : s.toFixed(2));
const ms = (value) => (value === null ? dash : `${Math.round(value)} ms`);
// How many of a case's requests to the CDN got an answer, over the runs that have a report of them.
const answered = (cell) => {
  const reported = cell.filter((r) => r.performance !== null);
  if (reported.length === 0) return dash;
  const requests = reported.flatMap((r) => r.cdn_requests || []);
  return requests.length ? `${requests.filter((status) => status > 0).length} of ${requests.length}` : 'none made';
};
const kib = (bytes) => (bytes === null ? dash : `${(bytes / 1024).toFixed(0)} KiB`);

const lines = [
  `Made by \`${meta.command}\` on ${meta.date} with ${meta.chromium}; load average ${meta.load} at the end ` +
    '(the machine is shared with other builds; Lighthouse simulates its network and CPU from what it observes, ' +
    'so a busy machine moves the figures less than it moves the rates above). "Before" is ' +
    `${meta.before}, "after" ${meta.after}. Each cell is the median of the runs; a run that never painted counts ` +
    'for nothing, and its error is named.',
  '',
  '| Page | CDN | performance | FCP | LCP | TBT | CLS | transferred | accessibility | CDN requests answered | runs without a paint |',
  '|---|---|---:|---:|---:|---:|---:|---:|---:|---|---|',
];
for (const build of ['before', 'after']) {
  for (const cdn of ['reachable', 'refused', 'unanswered']) {
    const cell = runs.filter((r) => r.build === build && r.cdn === cdn);
    const painted = cell.filter((r) => r.performance !== null);
    const failed = cell.filter((r) => r.performance === null);
    const errors = [...new Set(failed.map((r) => r.error || 'no score'))].join(', ');
    lines.push(
      `| ${build} | ${cdn} | ${score(median(painted.map((r) => r.performance)))} | ` +
        `${seconds(median(painted.map((r) => r.fcp_ms)))} | ${seconds(median(painted.map((r) => r.lcp_ms)))} | ` +
        `${ms(median(painted.map((r) => r.tbt_ms)))} | ` +
        `${score(median(painted.map((r) => r.cls)))} | ${kib(median(painted.map((r) => r.bytes)))} | ` +
        `${score(median(cell.map((r) => r.accessibility)))} | ${answered(cell)} | ` +
        `${failed.length ? `${failed.length} of ${cell.length}: ${errors}` : 'none'} |`,
    );
  }
}
if (wire) {
  const files = wire.first_load.files.map((f) => `${f.path || 'the page'} ${(f.head + f.body).toLocaleString('en-US')}`);
  lines.push(
    '',
    `Bytes on the wire, heads and bodies, with \`accept-encoding: br, gzip\` (\`bench/lighthouse/wire-bytes URL\`, the ` +
      `JSON-RPC calls left out): a first load ${wire.first_load.bytes.toLocaleString('en-US')} bytes ` +
      `(${(wire.first_load.bytes / 1024).toFixed(1)} KiB: ${files.join(', ')}); a reload ` +
      `${wire.reload.bytes.toLocaleString('en-US')} bytes, the page's \`${wire.reload.status}\`, the framework's ` +
      'files coming from the browser\'s cache.',
  );
}

const section = lines.join('\n');
console.log(section);
if (docs) {
  const text = readFileSync(docs, 'utf8');
  const from = text.indexOf(begin);
  const to = text.indexOf(end);
  const generated = `${begin}\n${section}\n${end}`;
  writeFileSync(docs, from >= 0 && to > from
    ? text.slice(0, from) + generated + text.slice(to + end.length)
    : `${text.replace(/\n*$/, '\n')}\n## The page as users feel it\n\n${generated}\n`);
}
