// Another site open in the operator's browser cannot drive the indexer: the front proxy refuses a
// call to /rpc from a page of another site or origin, and anything that is not a JSON POST, before
// the indexer sees it; the page's own calls, and calls from outside a browser, pass.
import { test, expect } from '../support/fixtures.js';

const deleteVictim = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'db.delete', params: { name: 'victim' } });
const JSON_TYPE = 'application/json';

// Requests as a browser would send them (the fetch metadata and the origin it adds), and as curl
// would, to the stack's /rpc; each one asks to delete the database "victim".
test('the proxy lets through only JSON posts from the page itself or from outside a browser', async ({ stack, indexer }) => {
  const own = new URL(stack.rpcUrl).origin;
  const host = new URL(stack.rpcUrl).host;
  const refusedSite = 'Refused: a page of another site may not call the indexer\n';
  const refusedOrigin = 'Refused: a page of another origin may not call the indexer\n';
  const cases = [
    { name: 'another site, as the browser says', headers: { 'sec-fetch-site': 'cross-site', origin: 'http://evil.example' }, status: 403, text: refusedSite },
    { name: 'another port of this host', headers: { 'sec-fetch-site': 'same-site', origin: stack.otherOriginUrl.replace(/\/$/, '') }, status: 403, text: refusedOrigin },
    { name: 'another origin, without fetch metadata', headers: { origin: 'http://localhost:1' }, status: 403, text: refusedOrigin },
    { name: 'a host that only begins like this one', headers: { origin: `http://${host}0` }, status: 403, text: refusedOrigin },
    { name: 'an opaque origin', headers: { origin: 'null' }, status: 403, text: refusedOrigin },
    {
      name: 'an origin that a proxy in front names, for another host',
      headers: { origin: 'https://admin.example', 'x-forwarded-host': 'other.example' }, status: 403, text: refusedOrigin,
    },
    { name: 'a form of the page itself', type: 'text/plain', headers: { origin: own }, status: 415, text: 'Refused: the indexer takes content-type application/json only\n' },
    { name: 'no content type', type: null, status: 415, text: 'Refused: the indexer takes content-type application/json only\n' },
    { name: 'a GET', method: 'GET', type: null, status: 405, text: 'Refused: the indexer takes POST only\n', allow: 'POST' },
    { name: 'a preflight of the page itself', method: 'OPTIONS', type: null, headers: { origin: own }, status: 405, text: 'Refused: the indexer takes POST only\n' },
    { name: 'the page itself', headers: { 'sec-fetch-site': 'same-origin', origin: own }, status: 200 },
    { name: 'a page behind a proxy that ends TLS', headers: { origin: 'https://admin.example', 'x-forwarded-host': 'admin.example' }, status: 200 },
    { name: 'curl, with a charset', type: 'application/json; charset=utf-8', status: 200 },
  ];
  for (const { name, method = 'POST', type = JSON_TYPE, headers = {}, status, text, allow } of cases) {
    await indexer.createDatabase('victim');
    const response = await fetch(stack.rpcUrl, {
      method,
      headers: { ...(type && { 'content-type': type }), ...headers },
      body: method === 'POST' ? deleteVictim : undefined,
    });
    expect(response.status, name).toBe(status);
    const body = await response.text();
    if (status === 200) {
      expect(JSON.parse(body).result, name).toEqual({ success: true });
      continue;
    }
    expect(body, name).toBe(text);
    expect(response.headers.get('content-type'), name).toBe('text/plain');
    if (allow) expect(response.headers.get('allow'), name).toBe(allow);
    expect(await indexer.databaseNames(), name).toEqual(['victim']);
    await indexer.rpc('db.delete', { name: 'victim' });
  }
});

// A real page of another origin, in a profile of its own (no test route between it and nginx),
// posts what any site can post without asking: a no-cors fetch and a form, each text/plain.
const pages = [
  { name: 'another port of this host', origin: (stack) => stack.otherOriginUrl },
  { name: 'another site', origin: (stack) => stack.otherOriginUrl.replace('127.0.0.1', 'localhost') },
];
for (const { name, origin } of pages) {
  test(`a page of ${name} cannot delete a database through the proxy`, async ({ browser, stack, indexer }) => {
    await indexer.createDatabase('victim');
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(origin(stack));
      await expect(page.getByText('Another site')).toBeVisible();
      const answered = page.waitForResponse(stack.rpcUrl);
      await page.evaluate(([url, body]) => fetch(url, { method: 'POST', mode: 'no-cors', headers: { 'content-type': 'text/plain' }, body }),
        [stack.rpcUrl, deleteVictim]);
      expect((await answered).status()).toBe(403);

      // A form whose one field makes the body the call: name "{...,"x":" and value "}".
      const formAnswered = page.waitForResponse(stack.rpcUrl);
      await page.evaluate(([url, body]) => {
        const form = document.createElement('form');
        Object.assign(form, { method: 'POST', action: url, enctype: 'text/plain' });
        const field = document.createElement('input');
        Object.assign(field, { name: `${body.slice(0, -2)},"x":"`, value: '"}}' });
        form.append(field);
        document.body.append(form);
        form.submit();
      }, [stack.rpcUrl, deleteVictim]);
      const formResponse = await formAnswered;
      expect(formResponse.status()).toBe(403);
      expect(formResponse.request().postData()).toContain('"method":"db.delete"');
    } finally {
      await context.close();
    }
    expect(await indexer.databaseNames()).toEqual(['victim']);
  });
}
