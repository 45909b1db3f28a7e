// Theme messages between the dashboard and a host page that embeds it, and who may embed it.
import http from 'node:http';
import { test, expect, dashboard } from '../support/fixtures.js';
import { startStack } from '../support/stack.js';

// A host page: the dashboard at `src` in one frame, an unrelated page in another, and a record of
// every message the host receives.
const hostPage = (src) => `<!doctype html><html><body>
<iframe id="dashboard" name="dashboard" src="${src}" width="1000" height="700"></iframe>
<iframe id="other" name="other" srcdoc="<p>another window</p>"></iframe>
<script>
  window.received = [];
  addEventListener('message', (e) => received.push({
    data: e.data,
    fromDashboard: e.source === document.getElementById('dashboard').contentWindow,
  }));
</script>
</body></html>`;

// The host page at `hostUrl` (by default on the dashboard's own origin), framing the dashboard;
// resolves with the dashboard's frame once it is online.
async function openHost(page, dashboardUrl, hostUrl = new URL('/embed-host.html', dashboardUrl).href) {
  if (new URL(hostUrl).origin === new URL(dashboardUrl).origin) {
    await page.route(hostUrl, (route) => route.fulfill({ contentType: 'text/html', body: hostPage(dashboardUrl) }));
  }
  await page.goto(hostUrl);
  const frame = page.frame({ name: 'dashboard' });
  await expect(dashboard(frame).status).toHaveText(/^Online v/);
  return frame;
}

// A host page on another origin: served from a port of its own on this machine, named by another
// name than the dashboard's. (A page the test's route handed out would count as a public site,
// which the browser lets reach no local address at all.)
async function serveHostElsewhere(dashboardUrl, use) {
  const server = http.createServer((request, reply) => {
    reply.writeHead(200, { 'content-type': 'text/html' }).end(hostPage(dashboardUrl));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    await use(`http://localhost:${server.address().port}/embed-host.html`);
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }
}

// Posts from the host to the dashboard frame, then waits until a marker posted right after it has
// been applied; messages from one window to another arrive in order.
let marker = 0;
async function postFromHost(page, frame, data) {
  const mark = `m${++marker}`;
  await page.evaluate(([message, name]) => {
    const target = document.getElementById('dashboard').contentWindow;
    target.postMessage(message, '*');
    target.postMessage({ type: 'kelo:theme', vars: { '--test-marker': name } }, '*');
  }, [data, mark]);
  await expect(frame.locator('html')).toHaveCSS('--test-marker', mark);
}

const rootState = (frame) => frame.locator('html').evaluate((html) => ({
  theme: html.getAttribute('data-bs-theme'),
  style: [...html.style].filter((name) => name !== '--test-marker').sort()
    .map((name) => `${name}: ${html.style.getPropertyValue(name)}`),
}));

test.describe('framed in a host page', () => {
  test('announces itself to the parent once', async ({ page, dashboardUrl, indexer }) => {
    await openHost(page, dashboardUrl);
    expect(await page.evaluate(() => window.received)).toEqual([
      { data: { type: 'kelo:theme-ready' }, fromDashboard: true },
    ]);
  });

  const messages = [
    {
      name: 'vars with the leading "--" are set, others skipped, no mode keeps dark',
      data: { type: 'kelo:theme', vars: { '--status-ok': 'rgb(0, 0, 255)', 'status-error': 'red', '--bs-body-bg': '#101010' } },
      theme: 'dark',
      style: ['--bs-body-bg: #101010', '--status-ok: rgb(0, 0, 255)'],
    },
    { name: 'a mode is applied', data: { type: 'kelo:theme', mode: 'light' }, theme: 'light', style: [] },
    { name: 'an empty mode changes nothing', data: { type: 'kelo:theme', mode: '', vars: {} }, theme: 'dark', style: [] },
    { name: 'another type changes nothing', data: { type: 'kelo:other', vars: { '--status-ok': 'red' }, mode: 'light' }, theme: 'dark', style: [] },
    { name: 'a message without data changes nothing', data: null, theme: 'dark', style: [] },
    { name: 'a plain string changes nothing', data: 'kelo:theme', theme: 'dark', style: [] },
  ];
  for (const { name, data, theme, style } of messages) {
    test(name, async ({ page, dashboardUrl, indexer }) => {
      const frame = await openHost(page, dashboardUrl);
      await postFromHost(page, frame, data);
      expect(await rootState(frame)).toEqual({ theme, style });
    });
  }

  test('the palette reaches the status indicator, and messages add up', async ({ page, dashboardUrl, indexer }) => {
    const frame = await openHost(page, dashboardUrl);
    const d = dashboard(frame);
    await postFromHost(page, frame, { type: 'kelo:theme', vars: { '--status-ok': 'rgb(1, 2, 3)' } });
    await expect(d.dot).toHaveCSS('background-color', 'rgb(1, 2, 3)');
    await expect(d.status.locator('span')).toHaveCSS('color', 'rgb(1, 2, 3)');
    await postFromHost(page, frame, { type: 'kelo:theme', vars: { '--bs-primary-hover': 'rgb(4, 5, 6)' }, mode: 'light' });
    expect(await rootState(frame)).toEqual({
      theme: 'light',
      style: ['--bs-primary-hover: rgb(4, 5, 6)', '--status-ok: rgb(1, 2, 3)'],
    });
  });

  test('ignores a theme message from a sibling window', async ({ page, dashboardUrl, indexer }) => {
    const frame = await openHost(page, dashboardUrl);
    await page.frame({ name: 'other' }).evaluate(() => {
      parent.document.getElementById('dashboard').contentWindow
        .postMessage({ type: 'kelo:theme', vars: { '--status-ok': 'red' }, mode: 'light' }, '*');
    });
    await postFromHost(page, frame, { type: 'kelo:theme', vars: {} });
    expect(await rootState(frame)).toEqual({ theme: 'dark', style: [] });
  });
});

test.describe('opened directly', () => {
  test('posts no ready message and ignores theme messages from a child window', async ({ page, dashboardUrl, indexer }) => {
    await page.addInitScript(() => {
      if (window.top !== window) return;
      window.seenMessages = [];
      addEventListener('message', (e) => window.seenMessages.push(e.data));
    });
    await page.goto(dashboardUrl);
    await expect(dashboard(page).status).toHaveText(/^Online v/);

    // A child frame posts a theme to its parent, then a plain marker; the marker's arrival means
    // the theme message has been handled too. The child has the page's policy, so it is told what
    // to post from outside the page.
    await page.evaluate(() => new Promise((resolve) => {
      const child = document.createElement('iframe');
      child.name = 'child';
      child.srcdoc = '<p>child</p>';
      child.addEventListener('load', resolve);
      document.body.appendChild(child);
    }));
    await page.frame({ name: 'child' }).evaluate(() => {
      parent.postMessage({ type: 'kelo:theme', vars: { '--status-ok': 'red' }, mode: 'light' }, '*');
      parent.postMessage('marker', '*');
    });
    await expect.poll(() => page.evaluate(() => window.seenMessages.length)).toBe(2);
    const seen = await page.evaluate(() => window.seenMessages);
    expect(seen.map((m) => m.type || m)).toEqual(['kelo:theme', 'marker']);
    expect(await rootState(page)).toEqual({ theme: 'dark', style: [] });
    await expect(dashboard(page).dot).toHaveCSS('background-color', 'rgb(117, 183, 152)');
  });
});

// The page's policy names who may frame it: by default its own origin alone, so a host elsewhere
// gets no dashboard, and so no theme-ready message, until the operator names it.
test.describe('framed by another origin', () => {
  test('is refused without the setting', async ({ page, dashboardUrl, indexer }) => {
    await serveHostElsewhere(dashboardUrl, async (hostUrl) => {
      const refused = page.waitForEvent('console', (m) => m.type() === 'error' && m.text().includes('frame-ancestors'));
      await page.goto(hostUrl);
      await refused;
      // The frame holds no dashboard, and no message came from it.
      expect(page.mainFrame().childFrames()[0].url()).not.toContain('/admin/indexer/');
      expect(await page.evaluate(() => window.received)).toEqual([]);
    });
  });

  test('takes the theme from a host the setting names, and still from its own origin', async ({ page }) => {
    const stack = await startStack({ frameAncestors: "'self' http://localhost:*" });
    try {
      await serveHostElsewhere(stack.dashboardUrl, async (elsewhere) => {
        for (const hostUrl of [elsewhere, new URL('/embed-host.html', stack.dashboardUrl).href]) {
          const frame = await openHost(page, stack.dashboardUrl, hostUrl);
          expect(await page.evaluate(() => window.received)).toEqual([
            { data: { type: 'kelo:theme-ready' }, fromDashboard: true },
          ]);
          await postFromHost(page, frame, { type: 'kelo:theme', vars: { '--status-ok': 'rgb(1, 2, 3)' }, mode: 'light' });
          expect(await rootState(frame)).toEqual({ theme: 'light', style: ['--status-ok: rgb(1, 2, 3)'] });
        }
      });
    } finally {
      const { code } = await stack.stop();
      expect(code).toBe(0);
    }
  });
});
