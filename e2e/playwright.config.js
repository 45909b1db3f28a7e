import os from 'node:os';
import { defineConfig } from '@playwright/test';

const chromium = process.env.KELO_CHROMIUM || '/usr/bin/chromium';
// The cores this process may use (older Node.js counts every core of the machine).
const cores = os.availableParallelism?.() ?? os.cpus().length;

export default defineConfig({
  testDir: './tests',
  outputDir: process.env.KELO_E2E_OUTPUT || './test-results',
  fullyParallel: true,
  // Each worker runs a stack of its own, and CTest runs other tests beside these. The tests wait on
  // the stack more than they compute, so two workers share even two cores well (a third does not).
  workers: cores < 2 ? 1 : Math.min(4, Math.max(2, Math.floor(cores / 2))),
  forbidOnly: !!process.env.CI,
  retries: 0,
  timeout: 30000,
  expect: { timeout: 10000 },
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    launchOptions: {
      executablePath: chromium,
      // Nothing the browser does on its own may reach the network either; the tests' routes are
      // served before any name is resolved.
      args: ['--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost'],
    },
    trace: 'off',
  },
});
