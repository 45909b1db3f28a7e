// The document itself: what loads with it, what it holds before any reply, and its framework files.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { cdnFile } from '../support/cdn.js';
import { test, expect, dashboard } from '../support/fixtures.js';

const sha384 = (file) => `sha384-${createHash('sha384').update(readFileSync(file)).digest('base64')}`;

test.describe('framework files from the CDN', () => {
  test('each tag carries the hash of its npm file and loads', async ({ page, dashboardUrl, indexer }) => {
    await page.goto(dashboardUrl);
    const tags = await page.$$eval('link[rel=stylesheet], script[src]', (elements) => elements.map((e) => ({
      address: e.href || e.src,
      integrity: e.getAttribute('integrity'),
      crossorigin: e.getAttribute('crossorigin'),
    })));
    expect(tags.map((t) => t.address)).toEqual([
      'https://cdn.jsdelivr.net/npm/bootstrap@5.3.3/dist/css/bootstrap.min.css',
      'https://cdn.jsdelivr.net/npm/bootstrap-icons@1.11.1/font/bootstrap-icons.min.css',
      'https://cdn.jsdelivr.net/npm/bootstrap@5.3.3/dist/js/bootstrap.bundle.min.js',
    ]);
    for (const tag of tags) {
      expect(tag.integrity, tag.address).toBe(sha384(cdnFile(tag.address)));
      expect(tag.crossorigin, tag.address).toBe('anonymous');
    }

    // All three were accepted: the bundle runs, the style sheet styles, the icon font is in use.
    expect(await page.evaluate(() => typeof window.bootstrap?.Modal)).toBe('function');
    await expect(dashboard(page).createError).toBeHidden();
    const iconFonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.family.includes('bootstrap-icons')).map((f) => f.status);
    });
    expect(iconFonts).toEqual(['loaded']);
  });

  const tampered = [
    {
      file: 'bootstrap.bundle.min.js',
      refused: (page) => page.evaluate(() => typeof window.bootstrap),
      expected: 'undefined',
    },
    {
      file: 'bootstrap.min.css',
      refused: (page) => page.locator('#create-db-error').evaluate((e) => getComputedStyle(e).display),
      expected: 'block',
    },
    {
      file: 'bootstrap-icons.min.css',
      refused: (page) => page.evaluate(() => [...document.fonts].some((f) => f.family.includes('bootstrap-icons'))),
      expected: false,
    },
  ];
  for (const { file, refused, expected } of tampered) {
    test.describe(() => {
      test.use({ cdnTamper: file });
      test(`a changed ${file} is refused`, async ({ page, dashboardUrl, indexer }) => {
        const blocked = page.waitForEvent('console', (m) => m.type() === 'error' && m.text().includes('integrity'));
        await page.goto(dashboardUrl);
        await blocked;
        expect(await refused(page)).toBe(expected);
      });
    });
  }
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
