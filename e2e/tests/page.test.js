// The document itself: what loads with it, what it holds before any reply, and its framework files
// from the CDN or, where that fails, from the service.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { cdnFile } from '../support/cdn.js';
import { test, expect, dashboard } from '../support/fixtures.js';

const sha384 = (file) => `sha384-${createHash('sha384').update(readFileSync(file)).digest('base64')}`;

const npmFile = (name) => cdnFile(`https://cdn.jsdelivr.net/npm/${name}`);

// What the framework files do once loaded: the bundle runs, the style sheet styles (the modal's
// error box is hidden), the icon font is in use.
const frameworkAtWork = (page) => page.evaluate(async () => {
  await document.fonts.ready;
  return {
    bundle: typeof window.bootstrap?.Modal,
    styleSheet: getComputedStyle(document.getElementById('create-db-error')).display,
    iconFont: [...document.fonts].filter((f) => f.family.includes('bootstrap-icons')).map((f) => f.status),
  };
});
const AT_WORK = { bundle: 'function', styleSheet: 'none', iconFont: ['loaded'] };

// The framework tags of the page, with what the service's copy of each one's file must carry.
const frameworkTags = (page) => page.$$eval('link[rel=stylesheet], script[src]', (elements) => elements.map((e) => ({
  address: e.href || e.src,
  integrity: e.getAttribute('integrity'),
  crossorigin: e.getAttribute('crossorigin'),
  fallback: e.dataset.fallback,
})));

// The names of the files the page asked the service for under its /assets/.
function requestedCopies(page) {
  const names = [];
  page.on('request', (request) => {
    const { pathname } = new URL(request.url());
    if (pathname.startsWith('/admin/indexer/assets/')) names.push(pathname.split('/').pop());
  });
  return names;
}

test.describe('framework files', () => {
  test('each tag carries the hash of its npm file, and the service holds the same file', async ({ page, dashboardUrl, indexer }) => {
    const copies = requestedCopies(page);
    await page.goto(dashboardUrl);
    const tags = await frameworkTags(page);
    expect(tags.map((t) => t.address)).toEqual([
      'https://cdn.jsdelivr.net/npm/bootstrap@5.3.3/dist/css/bootstrap.min.css',
      'https://cdn.jsdelivr.net/npm/bootstrap-icons@1.11.1/font/bootstrap-icons.min.css',
      'https://cdn.jsdelivr.net/npm/bootstrap@5.3.3/dist/js/bootstrap.bundle.min.js',
    ]);
    expect(await frameworkAtWork(page)).toEqual(AT_WORK);
    expect(copies, 'with the CDN there, no copy is fetched').toEqual([]);

    // The copies through the proxy, byte for byte the npm files, the icon font beside its style sheet.
    const base = new URL(dashboardUrl).origin + await page.evaluate(() => window.BASE_PATH);
    const copiesOf = tags.map((t) => [t.fallback, cdnFile(t.address)]).concat(['woff2', 'woff'].map((kind) => [
      `/assets/bootstrap-icons/1.11.1/font/fonts/bootstrap-icons.${kind}`, npmFile(`bootstrap-icons@1.11.1/font/fonts/bootstrap-icons.${kind}`),
    ]));
    for (const tag of tags) {
      expect(tag.integrity, tag.address).toBe(sha384(cdnFile(tag.address)));
      expect(tag.crossorigin, tag.address).toBe('anonymous');
    }
    for (const [path, file] of copiesOf) {
      const reply = await page.request.get(base + path);
      expect(reply.status(), path).toBe(200);
      expect(reply.headers()['cache-control'], path).toBe('public, max-age=31536000, immutable');
      expect((await reply.body()).equals(readFileSync(file)), path).toBe(true);
    }
  });

  // Each failed file is replaced by the service's copy, with the same hash, in its place: the
  // style sheets before the page's own, the bundle before the main script.
  const failures = [
    {
      name: 'an unreachable CDN',
      use: { cdnBlocked: true },
      copies: ['bootstrap-icons.min.css', 'bootstrap-icons.woff2', 'bootstrap.bundle.min.js', 'bootstrap.min.css'],
    },
    { name: 'a changed bootstrap.min.css', use: { cdnTamper: 'bootstrap.min.css' }, copies: ['bootstrap.min.css'] },
    {
      name: 'a changed bootstrap-icons.min.css',
      use: { cdnTamper: 'bootstrap-icons.min.css' },
      copies: ['bootstrap-icons.min.css', 'bootstrap-icons.woff2'],
    },
    { name: 'a changed bootstrap.bundle.min.js', use: { cdnTamper: 'bootstrap.bundle.min.js' }, copies: ['bootstrap.bundle.min.js'] },
  ];
  for (const { name, use, copies } of failures) {
    test.describe(() => {
      test.use(use);
      test(`with ${name} the service's copy takes the place of the file`, async ({ page, dashboardUrl, indexer }) => {
        const requested = requestedCopies(page);
        await page.goto(dashboardUrl);
        expect(await frameworkAtWork(page)).toEqual(AT_WORK);
        expect(requested.sort()).toEqual(copies);
        const tags = await frameworkTags(page);
        const base = new URL(dashboardUrl).origin + await page.evaluate(() => window.BASE_PATH);
        const expected = [];
        for (const tag of tags.filter((t) => t.fallback)) {
          expected.push(tag.address);
          if (copies.includes(tag.address.split('/').pop())) {
            expected.push({ address: base + tag.fallback, integrity: tag.integrity, crossorigin: 'anonymous' });
          }
        }
        expect(tags.map((t) => (t.fallback ? t.address : { address: t.address, integrity: t.integrity, crossorigin: t.crossorigin })))
          .toEqual(expected);
        await expect(page.locator('link[rel=stylesheet] + style')).toHaveCount(1);
      });
    });
  }

  test.describe(() => {
    test.use({ cdnBlocked: true });
    test('a copy is held to the same hash', async ({ page, dashboardUrl, indexer }) => {
      await page.route('**/assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js', async (route) => {
        const reply = await route.fetch();
        await route.fulfill({ response: reply, body: Buffer.concat([await reply.body(), Buffer.from('\n')]) });
      });
      const refused = page.waitForEvent('console', (m) => m.type() === 'error' && m.text().includes('integrity')
        && m.text().includes('/assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js'));
      await page.goto(dashboardUrl);
      await refused;
      expect(await page.evaluate(() => typeof window.bootstrap)).toBe('undefined');
    });
  });
});

test.describe('the served document', () => {
  test('the prefix script ends the head, ahead of every page script', async ({ page, dashboardUrl, indexer }) => {
    await page.goto(dashboardUrl);
    expect(await page.evaluate(() => window.BASE_PATH)).toBe('/admin/indexer');
    const head = await page.$$eval('head > *', (elements) => elements.map((e) => (e.tagName === 'STYLE' ? '<style>' : e.outerHTML)));
    expect(head).toEqual([
      expect.stringMatching(/^<meta charset="UTF-8">/),
      expect.stringMatching(/^<meta name="viewport" content="width=device-width, initial-scale=1.0">/),
      expect.stringMatching(/^<title>KeloIndex Admin<\/title>/),
      expect.stringMatching(/^<link rel="icon" type="image\/svg\+xml" href="favicon.svg">/),
      expect.stringMatching(/^<link rel="stylesheet" href="[^"]*\/bootstrap.min.css"/),
      expect.stringMatching(/^<link rel="stylesheet" href="[^"]*\/bootstrap-icons.min.css"/),
      expect.stringMatching(/^<style>/),
      '<script>window.BASE_PATH="/admin/indexer";</script>',
    ]);
    const body = await page.$$eval('body > *', (elements) => elements.map((e) => e.tagName + (e.id ? `#${e.id}` : '')
      + (e.src ? ` ${e.src.split('/').pop()}` : '')));
    expect(body).toEqual(['SCRIPT', 'NAV', 'DIV', 'SCRIPT bootstrap.bundle.min.js', 'SCRIPT', 'SCRIPT']);
    await expect(page.locator('body > .container-fluid > .row + #createDbModal')).toHaveCount(1);
  });

  test('before any reply the page shows its resting state', async ({ page, dashboardUrl, indexer }) => {
    for (const method of ['server.ping', 'db.list', 'server.stats']) indexer.hold(method);
    await page.goto(dashboardUrl);
    const d = dashboard(page);
    await expect(page).toHaveTitle('KeloIndex Admin');
    await expect(page.locator('html')).toHaveAttribute('data-bs-theme', 'dark');
    await expect(d.status).toHaveText('connecting...');
    await expect(d.uptime).toHaveText('--');
    await expect(d.dbCount).toHaveText('0');
    await expect(d.totalDocs).toHaveText('0');
    await expect(d.selector.locator('option')).toHaveText(['-- Select Database --']);
    await expect(d.deleteButton).toBeDisabled();
    await expect(d.tab('Overview')).toHaveAttribute('aria-selected', 'true');
    await expect(d.overview.locator('p > i.bi-info-circle')).toHaveCount(1);
    await expect(d.overview).toHaveText('Select a database to view details');
    for (const results of [d.queryResults, d.docsResults]) {
      await expect(results).toHaveText('Results will appear here');
    }
    await expect(page.locator('#tab-mcp')).toBeHidden();
    await expect(page.locator('#tab-mcp')).toContainText('loading...');
    await expect(page.getByRole('tab')).toHaveText(['Overview', 'Query', 'Documents', 'API Docs', 'Perf Test']);
  });

  test('the default schema is three aligned field lines of valid JSON', async ({ page, dashboardUrl, indexer }) => {
    await page.goto(dashboardUrl);
    const text = await page.locator('#db-schema').inputValue();
    const lines = text.split('\n');
    expect(lines).toHaveLength(7);
    expect(JSON.parse(text)).toEqual({
      fields: [
        { name: 'id', type: 'str', stored: true, indexed: true },
        { name: 'title', type: 'text', stored: true, indexed: true },
        { name: 'body', type: 'text', stored: true, indexed: true },
      ],
    });
    for (const key of ['"name"', '"type"', '"stored"', '"indexed"']) {
      const columns = lines.slice(2, 5).map((line) => line.indexOf(key));
      expect(new Set(columns).size, `${key} lines up`).toBe(1);
    }
    expect(lines.map((line) => line.match(/^ */)[0].length)).toEqual([0, 2, 4, 4, 4, 2, 0]);
  });
});
