// The copied curl command, taken apart by a real POSIX shell.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { loadScripts, pageGlobals } from './load-scripts.mjs';

const page = loadScripts(['client.js', 'format.js', 'clipboard.js'], pageGlobals());

// Runs `command` in sh with a curl that prints its arguments, NUL after each.
function argumentsOf(command) {
  const script = `curl() { for a in "$@"; do printf '%s\\0' "$a"; done; }\n${command}`;
  return execFileSync('sh', ['-c', script], { encoding: 'utf8' }).split('\0').slice(0, -1);
}

const HOSTILE = [
  '{"jsonrpc":"2.0","id":1,"method":"db.list","params":{}}',
  "it's; rm -rf / $(id) `id` $HOME \\ \\' '' '",
  'line one\nline two\r\n\ttab',
  '¡ünï côdé ✓',
  '',
];

test('shellQuoted gives the shell back each text unchanged', () => {
  const shellQuoted = page('shellQuoted');
  const words = argumentsOf(`curl ${HOSTILE.map(shellQuoted).join(' ')}`);
  assert.deepEqual(words, HOSTILE);
});

test('curlCommand posts the exact body to the page\'s own endpoint', () => {
  const curlCommand = page('curlCommand');
  for (const body of HOSTILE) {
    assert.deepEqual(argumentsOf(curlCommand(body)), [
      '-sS', 'http://127.0.0.1:8080/admin/indexer/rpc', '-H', 'Content-Type: application/json', '--data-raw', body,
    ]);
  }
});

// Runs `command` in sh with a curl that answers db.select with `selectReply` and any other body
// with a result, and says which bodies it was given.
function sentBy(command, selectReply) {
  const script = `curl() { for a in "$@"; do body=$a; done; echo "sent $body" >&3;
    case $body in *db.select*) printf '%s' '${selectReply}' ;; *) printf '{"jsonrpc":"2.0","id":2,"result":{}}' ;; esac; }
${command}
echo "status $?" >&3`;
  return execFileSync('sh', ['-c', `exec 3>&1; { ${script}\n} 2>/dev/null >/dev/null`], { encoding: 'utf8' }).trim().split('\n');
}

test('curlCommand with the selection sends the body only when db.select answered with a result', () => {
  const curlCommand = page('curlCommand');
  const select = '{"jsonrpc":"2.0","id":4,"method":"db.select","params":{"name":"ops"}}';
  const query = `{"jsonrpc":"2.0","id":5,"method":"search.query","params":{"query":{"type":"term","field":"t","value":"it's \\"result\\""}}}`;
  const command = curlCommand(query, select);
  const cases = [
    { reply: '{"jsonrpc":"2.0","id":4,"result":{"success":true}}', sent: [select, query], status: 0 },
    { reply: '{"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"no \\"result\\" for ops"}}', sent: [select], status: 1 },
    { reply: '<html>502 Bad Gateway</html>', sent: [select], status: 1 },
  ];
  for (const { reply, sent, status } of cases) {
    assert.deepEqual(sentBy(command, reply), [...sent.map((b) => `sent ${b}`), `status ${status}`], reply);
  }
  assert.equal(curlCommand(query), curlCommand(query, ''));
});
