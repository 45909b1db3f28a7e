// Starts the real development stack (e2e/stack: sink, development indexer, service and nginx) on
// a free port in a temporary directory, and stops it again, leaving nothing running or on disk.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const script = join(dirname(fileURLToPath(import.meta.url)), '..', 'stack');

function buildDir() {
  const dir = process.env.KELO_BUILD_DIR;
  if (!dir) throw new Error('KELO_BUILD_DIR is not set: run the tests through e2e/run-tests');
  return dir;
}

// Between choosing a free port and nginx binding it, another program may take it.
const PORT_RACES = 3;

// `frameAncestors`, when given, is the service's --frame-ancestors.
export async function startStack({ binDir = buildDir(), demoDocs = 0, frameAncestors } = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startOnce(binDir, demoDocs, frameAncestors);
    } catch (error) {
      if (!error.portTaken || attempt === PORT_RACES) throw error;
    }
  }
}

function startOnce(binDir, demoDocs, frameAncestors) {
  const options = frameAncestors === undefined ? [] : ['--frame-ancestors', frameAncestors];
  const child = spawn(script, ['--bin-dir', binDir, '--port', '0', ...options], {
    env: { ...process.env, KELO_DEMO_DOCS: String(demoDocs) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  // A worker that ends without its teardown still stops the stack.
  const stopOnExit = () => child.kill('SIGTERM');
  process.once('exit', stopOnExit);

  const stop = async () => {
    process.removeListener('exit', stopOnExit);
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    // The script stops each part in turn, killing one after 10 s.
    const killer = setTimeout(() => child.kill('SIGKILL'), 60000);
    const status = await exited;
    clearTimeout(killer);
    return status;
  };

  return new Promise((resolve, reject) => {
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      stdout += chunk;
      const value = (name) => stdout.match(new RegExp(`^${name}: (.*)$`, 'm'))?.[1];
      if (!value('pids')) return;
      const dashboardUrl = value('dashboard');
      const uiSocket = join(value('sockets'), 'kelo_indexer', 'ui.sock');
      resolve({
        dashboardUrl, rpcUrl: new URL('rpc', dashboardUrl).href, otherOriginUrl: value('other-origin'), uiSocket, stop, log: () => stderr,
      });
    });
    exited.then(({ code, signal }) => {
      process.removeListener('exit', stopOnExit);
      const error = new Error(`e2e/stack ended during start-up (${signal || `status ${code}`}):\n${stderr}`);
      error.portTaken = /port \d+ on 127\.0\.0\.1 is in use/.test(stderr);
      reject(error);
    });
  });
}
