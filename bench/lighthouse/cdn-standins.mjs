// The public CDN the dashboard's page once loaded its framework files from, in the three states a
// network leaves it in, all on this machine (the browser maps the CDN's name here):
//   reachable   an HTTPS server that answers the CDN's addresses with the npm files of the same
//               versions (e2e/node_modules), under a self-signed certificate the browser is told
//               to accept;
//   refused     a port nothing listens on: every connection is refused at once;
//   unanswered  a port whose listener never accepts and whose queue is full, so the kernel drops
//               every new connection's first packet, as a firewall that drops does.
// Prints one line, "reachable=PORT refused=PORT unanswered=PORT", then serves until SIGTERM.
//
//   node cdn-standins.mjs CERT_DIR
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createTcpServer } from 'node:net';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const modules = join(here, '..', '..', 'e2e', 'node_modules');
const packages = {
  'bootstrap@5.3.3': join(modules, 'bootstrap'),
  'bootstrap-icons@1.11.1': join(modules, 'bootstrap-icons'),
};
const contentTypes = {
  '.css': 'text/css; charset=utf-8',
  '.js': 'application/javascript; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

const certDir = process.argv[2];
if (!certDir) {
  console.error('usage: node cdn-standins.mjs CERT_DIR');
  process.exit(2);
}
const key = join(certDir, 'cdn.key');
const cert = join(certDir, 'cdn.crt');
if (!existsSync(cert)) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=cdn.jsdelivr.net',
    '-addext', 'subjectAltName=DNS:cdn.jsdelivr.net', '-keyout', key, '-out', cert], { stdio: 'ignore' });
}

// The npm file behind a CDN path such as /npm/bootstrap@5.3.3/dist/css/bootstrap.min.css.
function npmFile(pathname) {
  const rest = decodeURIComponent(pathname).replace(/^\/npm\//, '');
  const slash = rest.indexOf('/');
  const root = packages[rest.slice(0, slash)];
  if (slash < 0 || !root) return null;
  const file = resolve(root, rest.slice(slash + 1));
  return file.startsWith(root + sep) ? file : null;
}

const reachable = createHttpsServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, reply) => {
  const file = npmFile(new URL(request.url, 'https://cdn.jsdelivr.net').pathname);
  if (!file || !existsSync(file)) {
    reply.writeHead(404).end();
    return;
  }
  reply.writeHead(200, {
    'content-type': contentTypes[extname(file)] || 'application/octet-stream',
    'access-control-allow-origin': '*',
    'cache-control': 'public, max-age=31536000, s-maxage=31536000, immutable',
  }).end(readFileSync(file));
});
await new Promise((done) => reachable.listen(0, '127.0.0.1', done));

// A free port, closed again: nothing listens there.
const closed = createTcpServer();
await new Promise((done) => closed.listen(0, '127.0.0.1', done));
const refused = closed.address().port;
await new Promise((done) => closed.close(done));

// Node accepts every connection itself, so the listener that never does is Python's.
const dropping = spawn('python3', ['-c', `
import socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(0)
port = listener.getsockname()[1]
# Fill the queue: later connections find it full and their first packet is dropped.
held = []
for _ in range(2):
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    held.append(s)
time.sleep(0.2)
print(port, flush=True)
while True:
    time.sleep(3600)
`], { stdio: ['ignore', 'pipe', 'inherit'] });
const unanswered = await new Promise((done) => dropping.stdout.once('data', (chunk) => done(Number(String(chunk).trim()))));

console.log(`reachable=${reachable.address().port} refused=${refused} unanswered=${unanswered}`);
const stop = () => {
  dropping.kill('SIGTERM');
  reachable.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
