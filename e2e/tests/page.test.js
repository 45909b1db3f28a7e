// The document itself: what loads with it, what it holds before any reply, and its framework files
// from the service.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { npmFile } from '../support/network.js';
import { test, expect, dashboard } from '../support/fixtures.js';

const sha384 = (bytes) => `sha384-${createHash('sha384').update(bytes).digest('base64')}`;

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

// The framework tags of the page, their addresses as written.
const frameworkTags = (page) => page.$$eval('link[rel=stylesheet], script[src]', (elements) => elements.map((e) => ({
  address: e.getAttribute('href') || e.getAttribute('src'),
  url: e.href || e.src,
  integrity: e.getAttribute('integrity'),
})));

test.describe('framework files', () => {
  test('come from the service, compressed, each checked by its tag\'s hash', async ({ page, dashboardUrl, indexer }) => {
    const answers = new Map();
    page.on('response', (response) => answers.set(response.url(), response));
    await page.goto(dashboardUrl);
    expect(await frameworkAtWork(page)).toEqual(AT_WORK);
    const tags = await frameworkTags(page);
    expect(tags.map((t) => t.address)).toEqual([
      'assets/bootstrap/5.3.3/css/bootstrap.min.css',
      expect.stringMatching(/^assets\/bootstrap-icons\/1\.11\.1\/subset-[0-9a-f]{16}\/bootstrap-icons\.css$/),
      'assets/bootstrap/5.3.3/js/bootstrap.bundle.min.js',
    ]);
    // Bootstrap's files are byte for byte its npm release; the icon style sheet is cut from its own.
    const npm = {
      'bootstrap.min.css': npmFile('bootstrap/dist/css/bootstrap.min.css'),
      'bootstrap.bundle.min.js': npmFile('bootstrap/dist/js/bootstrap.bundle.min.js'),
    };
    for (const tag of tags) {
      const answer = answers.get(tag.url);
      expect(answer, tag.address).toBeTruthy();
      const headers = await answer.allHeaders();
      expect([answer.status(), headers['content-encoding'], headers['cache-control'], headers['x-content-type-options']], tag.address)
        .toEqual([200, 'br', 'public, max-age=31536000, immutable', 'nosniff']);
      const body = await answer.body();
      expect(tag.integrity, tag.address).toBe(sha384(body));
      const name = tag.address.split('/').pop();
      if (npm[name]) expect(body.equals(readFileSync(npm[name])), tag.address).toBe(true);
    }
    const icons = (await answers.get(tags[1].url).body()).toString();
    const vendored = readFileSync(npmFile('bootstrap-icons/font/bootstrap-icons.min.css'), 'utf8');
    for (const rule of icons.match(/\.bi-[a-z0-9-]+::before\{content:"\\[0-9a-f]+"\}/g)) {
      expect(vendored, 'each icon keeps its code point').toContain(rule);
    }
  });

  test('a file is held to its tag\'s hash', async ({ page, dashboardUrl, indexer }) => {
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
      expect.stringMatching(/^<link rel="stylesheet" href="assets\/[^"]*\/bootstrap.min.css"/),
      expect.stringMatching(/^<link rel="stylesheet" href="assets\/[^"]*\/bootstrap-icons.css"/),
      expect.stringMatching(/^<style>/),
      '<script>window.BASE_PATH="/admin/indexer";</script>',
    ]);
    const body = await page.$$eval('body > *', (elements) => elements.map((e) => e.tagName + (e.id ? `#${e.id}` : '')
      + (e.src ? ` ${e.src.split('/').pop()}` : '')));
    expect(body).toEqual(['NAV', 'DIV', 'SCRIPT bootstrap.bundle.min.js', 'SCRIPT', 'SCRIPT']);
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
