// Starts the real kelo_indexer_ui binary on a socket in a fresh temporary directory.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function serviceBinary() {
  const binary = process.env.KELO_INDEXER_UI_BINARY;
  if (!binary) {
    throw new Error('KELO_INDEXER_UI_BINARY is not set: run the tests through e2e/run-tests');
  }
  return binary;
}

function canConnect(socketPath) {
  return new Promise((resolve) => {
    const socket = net.connect(socketPath);
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export async function startService(binary = serviceBinary()) {
  const dir = await mkdtemp(join(tmpdir(), 'kelo-ui-e2e-'));
  const socketPath = join(dir, 'ui.sock');
  const child = spawn(binary, ['--bind', socketPath], {
    // Its log records go to a process manager that is not there; delivery is best effort.
    env: { ...process.env, KELO_SOCKET_DIR: dir, KELO_PROC_SOCKET: join(dir, 'proc.sock') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  let exited = null;
  const exit = new Promise((resolve) => {
    child.once('exit', (code, signal) => { exited = { code, signal }; resolve(exited); });
    child.once('error', (error) => { exited = { error }; resolve(exited); });
  });

  const deadline = Date.now() + 10000;
  while (!(await canConnect(socketPath))) {
    if (exited || Date.now() > deadline) {
      child.kill('SIGKILL');
      await rm(dir, { recursive: true, force: true });
      throw new Error(`${binary} did not start listening on ${socketPath}: ${JSON.stringify(exited)}\n${output}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }

  return {
    socketPath,
    output: () => output,
    async stop() {
      if (!exited) {
        child.kill('SIGTERM');
        const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exit;
        clearTimeout(killer);
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
}
