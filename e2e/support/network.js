// The network a browser context sees: the machine's own addresses are reached as they are, and
// every other request is recorded and never answered as a real host would. The page's framework
// files used to come from a public CDN; a test can still have that CDN refuse every connection at
// once, or leave every request to it unanswered, as a firewall that drops packets does, to show
// that the page no longer depends on it.
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const modules = join(dirname(fileURLToPath(import.meta.url)), '..', 'node_modules');

// The npm files of the framework versions the service compiles in (its third_party/ copies must
// equal them).
export const npmFile = (name) => join(modules, name);

const localHosts = new Set(['127.0.0.1', 'localhost', '[::1]']);

export const CDN_HOST = 'cdn.jsdelivr.net';

// Installs the guard on a browser context; the returned list collects every request that would
// have left the machine. `cdn` is what the CDN does with a request: "refused" (at once) or
// "unanswered" (never, until the page goes); any other host is refused.
export async function guardNetwork(context, { cdn = 'refused' } = {}) {
  const left = [];
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (localHosts.has(url.hostname)) {
      await route.continue();
      return;
    }
    left.push(url.href);
    if (url.hostname === CDN_HOST && cdn === 'unanswered') return;
    await route.abort('connectionrefused');
  });
  return left;
}
