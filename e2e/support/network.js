// The framework files the page loads from the CDN, answered from the npm packages of the same
// versions, and a guard that refuses every other request that would leave the machine.
import { readFileSync } from 'node:fs';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const modules = join(dirname(fileURLToPath(import.meta.url)), '..', 'node_modules');

export const CDN_BASE = 'https://cdn.jsdelivr.net/npm/';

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

// The npm file behind a CDN address, or null when the address is not one of the packages.
export function cdnFile(address) {
  if (!address.startsWith(CDN_BASE)) return null;
  const rest = new URL(address).pathname.slice(new URL(CDN_BASE).pathname.length);
  const slash = rest.indexOf('/');
  const root = packages[rest.slice(0, slash)];
  if (slash < 0 || !root) return null;
  const file = resolve(root, decodeURIComponent(rest.slice(slash + 1)));
  return file.startsWith(root + sep) ? file : null;
}

const localHosts = new Set(['127.0.0.1', 'localhost', '[::1]']);

// Installs the guard on a browser context; the returned list collects what it refused.
// `replace` lets a test hand out other bytes for a CDN file; `blockCdn` fails every CDN request as
// a network without the internet does (those are not counted as refused).
export async function guardNetwork(context, { replace, blockCdn = false } = {}) {
  const refused = [];
  await context.route('**/*', async (route) => {
    const address = route.request().url();
    const url = new URL(address);
    if (localHosts.has(url.hostname)) {
      await route.continue();
      return;
    }
    const file = cdnFile(address);
    if (file && blockCdn) {
      await route.abort('namenotresolved');
      return;
    }
    if (file) {
      let body;
      try {
        body = readFileSync(file);
      } catch {
        refused.push(address);
        await route.fulfill({ status: 404, body: 'not in the npm package' });
        return;
      }
      if (replace) body = replace(address, body);
      await route.fulfill({
        status: 200,
        body,
        headers: {
          'content-type': contentTypes[extname(file)] || 'application/octet-stream',
          'access-control-allow-origin': '*',
        },
      });
      return;
    }
    refused.push(address);
    await route.abort('blockedbyclient');
  });
  return refused;
}
