// Stands in for the front proxy: publishes the service under a prefix on 127.0.0.1, strips the
// prefix and announces it in x-forwarded-prefix, as the nginx site will. The indexer's "/rpc" under
// the prefix has no upstream here; the tests answer it in the browser.
import http from 'node:http';

export async function startProxy({ socketPath, prefix = '/admin/indexer' }) {
  const server = http.createServer((req, res) => {
    const url = req.url;
    if (url === prefix || url.startsWith(`${prefix}?`)) {
      res.writeHead(301, { location: `${prefix}/${url.slice(prefix.length)}` });
      res.end();
      return;
    }
    if (!url.startsWith(`${prefix}/`)) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('no such location on the test proxy');
      return;
    }
    const path = url.slice(prefix.length);
    if (path === '/rpc' || path.startsWith('/rpc?')) {
      res.writeHead(502, { 'content-type': 'text/html' });
      res.end('<html><body><h1>502 Bad Gateway</h1></body></html>');
      return;
    }
    const headers = { ...req.headers, 'x-forwarded-prefix': prefix };
    const upstream = http.request({ socketPath, method: req.method, path, headers, agent: false }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => {
      if (!res.headersSent) res.writeHead(502, { 'content-type': 'text/plain' });
      res.end('upstream failed');
    });
    req.pipe(upstream);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}
