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
