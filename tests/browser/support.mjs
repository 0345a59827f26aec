// Shared pieces of the browser tests: one Chromium per test file, the audience harness, contexts
// that let nothing leave the machine, and waits that only guard against a hang.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = path.resolve(process.env.BRINDLECUE_BUILD_DIR || path.join(here, '..', '..', 'build'));
export const pageFile = path.join(buildDir, 'audience-page.html');
export const harnessFile = path.join(buildDir, 'tests', 'audience_harness');
export const artifactDir = path.join(buildDir, 'browser-artifacts');
export const sourceDir = path.join(here, '..', '..', 'BrindleCue', 'resources', 'audience');

/// The longest any wait lasts: it only keeps a broken run from hanging, so it is generous
/// enough for a slow machine running a browser per test file at once.
export const HANG_GUARD_MS = 30000;
// A page's clock runs in real time from its install until the test pauses it; the pause lands
// this far ahead of the install, later than any real time a loaded machine can take in between
// (pausing at a time already past is an error).
export const PAUSE_AHEAD_MS = 60000;

const launchArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function waitForExit(pid, ms) {
  const end = Date.now() + ms;
  while (alive(pid) && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 50));
  return !alive(pid);
}

function withTimeout(promise, ms) {
  let timer;
  return Promise.race([
    promise.catch(() => {}),
    new Promise((resolve) => { timer = setTimeout(resolve, ms); }),
  ]).finally(() => clearTimeout(timer));
}

/// Starts Debian's Chromium as a server of our own, so its process id is known and it can be
/// ended whatever state the test left it in. `close()` ends it by its process group.
export async function startBrowser() {
  const server = await chromium.launchServer({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    host: '127.0.0.1',
    args: launchArgs,
  });
  const pid = server.process().pid;
  const browser = await chromium.connect(server.wsEndpoint());
  return {
    browser,
    pid,
    async close() {
      await withTimeout(browser.close(), 5000);
      await withTimeout(server.close(), 5000);
      if (!(await waitForExit(pid, 5000))) {
        // Chromium runs in a process group of its own; its helpers go with it.
        try { process.kill(-pid, 'SIGKILL'); } catch { /* already gone */ }
        try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
        await waitForExit(pid, 5000);
      }
    },
  };
}

/// A browser context at phone size in which every request is routed: requests to `base` go to
/// `handler` (or to the network when there is none, i.e. to the harness on 127.0.0.1); any other
/// request is aborted and recorded in `context.outside`.
export async function phoneContext(browser, { base, handler, locale = 'pt-BR', init, ...options }) {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 1,
    isMobile: true,
    hasTouch: false,
    locale,
    acceptDownloads: true,
    ...options,
  });
  context.setDefaultTimeout(HANG_GUARD_MS);
  context.outside = [];
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    if (!url.startsWith(base)) {
      context.outside.push(url);
      return route.abort();
    }
    if (handler) return handler(route, new URL(url));
    return route.continue();
  });
  if (init) await context.addInitScript(init);
  return context;
}

/// Retries `check` (which throws while its condition does not hold) until it passes.
export async function eventually(check, ms = HANG_GUARD_MS) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw error;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }
}

/// The audience harness: the real server on 127.0.0.1 with the messages for the phone on stdout.
export async function startHarness() {
  if (!fs.existsSync(harnessFile)) throw new Error(`${harnessFile} is missing: build first (make build)`);
  const child = spawn(harnessFile, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = new Set();
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let value;
    try { value = JSON.parse(line); } catch { return; }
    lines.push(value);
    for (const waiter of waiters) waiter();
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));

  const harness = {
    pid: child.pid,
    lines,
    get stderr() { return stderr; },
    send(value) { child.stdin.write(`${JSON.stringify(value)}\n`); },
    /// The first line at or after `from` for which `match` holds.
    waitFor(match, from = 0, ms = HANG_GUARD_MS) {
      return new Promise((resolve, reject) => {
        const look = () => {
          for (let i = from; i < lines.length; i++) {
            if (match(lines[i])) {
              cleanup();
              resolve(lines[i]);
              return true;
            }
          }
          return false;
        };
        const timer = setTimeout(() => {
          cleanup();
          reject(new Error(`no harness line matched within ${ms} ms; lines: ${JSON.stringify(lines.slice(from))}`));
        }, ms);
        const cleanup = () => { clearTimeout(timer); waiters.delete(look); };
        if (!look()) waiters.add(look);
      });
    },
    async dump() {
      const from = lines.length;
      harness.send({ dump: {} });
      return (await harness.waitFor((line) => 'dump' in line, from)).dump;
    },
    async stop() {
      child.stdin.end();
      let timer;
      const done = await Promise.race([exited.then(() => true), new Promise((r) => { timer = setTimeout(() => r(false), 10000); })]);
      clearTimeout(timer);
      if (!done) {
        try { process.kill(child.pid, 'SIGKILL'); } catch { /* already gone */ }
        await withTimeout(exited, 5000);
      }
    },
  };
  const first = await Promise.race([
    harness.waitFor((line) => 'ready' in line || 'failed' in line),
    exited.then((code) => { throw new Error(`harness exited (${code}) before it was ready: ${stderr}`); }),
  ]);
  harness.port = first.ready ? first.ready.port : null;
  return harness;
}

export function saveArtifact(name, bytes) {
  fs.mkdirSync(artifactDir, { recursive: true });
  const file = path.join(artifactDir, name);
  fs.writeFileSync(file, bytes);
  return file;
}

export function readPage() {
  if (!fs.existsSync(pageFile)) throw new Error(`${pageFile} is missing: build first (make build)`);
  return fs.readFileSync(pageFile, 'utf8');
}

export const text = (page, selector) => page.locator(selector).textContent();
export const visible = (page, selector) => page.locator(selector).isVisible();
