// One Lighthouse run as one JSON line: its build, CDN case and run, the figures the report
// takes, and the error Lighthouse gave where it could not measure (a page that never painted).
//
//   node summary.mjs BUILD CASE RUN LIGHTHOUSE_JSON
import { readFileSync } from 'node:fs';

const [build, cdn, run, file] = process.argv.slice(2);
let report = null;
try {
  report = JSON.parse(readFileSync(file, 'utf8'));
} catch {
  // No report at all: Lighthouse itself failed.
}
const audit = (id) => report?.audits?.[id];
const value = (id) => (audit(id)?.numericValue ?? null);
const score = (id) => report?.categories?.[id]?.score ?? null;
console.log(JSON.stringify({
  build,
  cdn,
  run: Number(run),
  performance: score('performance'),
  accessibility: score('accessibility'),
  fcp_ms: value('first-contentful-paint'),
  lcp_ms: value('largest-contentful-paint'),
  cls: value('cumulative-layout-shift'),
  tbt_ms: value('total-blocking-time'),
  speed_index_ms: value('speed-index'),
  bytes: value('total-byte-weight'),
  error: report ? (report.runtimeError?.code ?? audit('first-contentful-paint')?.errorMessage ?? null) : 'no report',
  // What became of the requests to the CDN: their status codes, 0 for one that failed or never ended.
  cdn_requests: (audit('network-requests')?.details?.items ?? [])
    .filter((item) => item.url.startsWith('https://cdn.jsdelivr.net/')).map((item) => item.statusCode),
}));
