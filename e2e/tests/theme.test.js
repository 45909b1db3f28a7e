// Theme messages between the dashboard and a host page that embeds it.
import { test, expect, dashboard } from '../support/fixtures.js';

// A host page on the dashboard's own origin: the dashboard in one frame, an unrelated page in
// another, and a record of every message the host receives.
const HOST = `<!doctype html><html><body>
<iframe id="dashboard" name="dashboard" src="/admin/indexer/" width="1000" height="700"></iframe>
<iframe id="other" name="other" srcdoc="<p>another window</p>"></iframe>
<script>
  window.received = [];
  addEventListener('message', (e) => received.push({
    data: e.data,
    fromDashboard: e.source === document.getElementById('dashboard').contentWindow,
  }));
</script>
</body></html>`;

async function openHost(page, dashboardUrl) {
  const hostUrl = new URL('/embed-host.html', dashboardUrl).href;
  await page.route(hostUrl, (route) => route.fulfill({ contentType: 'text/html', body: HOST }));
  await page.goto(hostUrl);
  const frame = page.frame({ name: 'dashboard' });
  await expect(dashboard(frame).status).toHaveText(/^Online v/);
  return frame;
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
    // the theme message has been handled too.
    await page.evaluate(() => new Promise((resolve) => {
      const child = document.createElement('iframe');
      child.srcdoc = '<p>child</p>';
      child.onload = () => {
        child.contentWindow.eval(`
          parent.postMessage({ type: 'kelo:theme', vars: { '--status-ok': 'red' }, mode: 'light' }, '*');
          parent.postMessage('marker', '*');`);
        resolve();
      };
      document.body.appendChild(child);
    }));
    await expect.poll(() => page.evaluate(() => window.seenMessages.length)).toBe(2);
    const seen = await page.evaluate(() => window.seenMessages);
    expect(seen.map((m) => m.type || m)).toEqual(['kelo:theme', 'marker']);
    expect(await rootState(page)).toEqual({ theme: 'dark', style: [] });
    await expect(dashboard(page).dot).toHaveCSS('background-color', 'rgb(117, 183, 152)');
  });
});
