// Shared setup for the page tests: builds the pages, serves them the way the
// desktop program does (same content-security policy, nonce and integrity),
// and drives Debian's chromium through playwright-core.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before } from 'node:test';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PAGES_ORIGIN = 'http://pages.test';
export const SERVICE_ORIGIN = 'http://service.test';
const CHROMIUM = '/usr/bin/chromium';

const run = promisify(execFile);

export async function buildPages(origin = SERVICE_ORIGIN) {
  const out = await mkdtemp(path.join(tmpdir(), 'ambrisa-pages-'));
  await run(process.execPath, [path.join(ROOT, 'tools/build-pages.mjs'), '--out', out, '--origin', origin]);
  return out;
}

export async function removeDir(dir) {
  if (dir) await rm(dir, { recursive: true, force: true });
}

export function sha256(bytes) {
  return 'sha256-' + createHash('sha256').update(bytes).digest('base64');
}

export function contentSecurityPolicy({ scriptHash, nonce, serviceOrigin }) {
  return [
    "default-src 'self'",
    `script-src 'self' '${scriptHash}'`,
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
    "img-src 'self' data: blob:",
    `connect-src 'self' ${serviceOrigin}`,
    "frame-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

export async function launchChromium() {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`${CHROMIUM} is missing: install it with "apt-get install chromium"`);
  }
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Serves DIR on PAGES_ORIGIN as the program serves its embedded pages: a fresh
// style nonce per load, the script's hash in the policy and on the tag.
export async function servePages(page, dir, { html = 'index.html', script = 'start.js' } = {}) {
  const scriptBytes = await readFile(path.join(dir, script));
  const scriptHash = sha256(scriptBytes);
  const markup = await readFile(path.join(dir, html), 'utf8');
  await page.route(`${PAGES_ORIGIN}/**`, (route) => {
    const { pathname } = new URL(route.request().url());
    const nonce = randomBytes(16).toString('base64');
    const headers = {
      'content-security-policy': contentSecurityPolicy({ scriptHash, nonce, serviceOrigin: SERVICE_ORIGIN }),
    };
    if (pathname === `/${html}`) {
      const body = markup
        .replaceAll('__STYLE_NONCE__', nonce)
        .replace(`<script src="${script}"></script>`, `<script src="${script}" integrity="${scriptHash}"></script>`);
      return route.fulfill({ status: 200, headers, contentType: 'text/html; charset=utf-8', body });
    }
    if (pathname === `/${script}`) {
      return route.fulfill({ status: 200, headers, contentType: 'text/javascript', body: scriptBytes });
    }
    return route.fulfill({ status: 404, headers, body: '' });
  });
}

// Collects everything that means the page broke its policy or threw. The
// listener is installed by the browser tooling, so the policy does not block it.
export async function watchForFaults(page) {
  const faults = [];
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`securitypolicyviolation: ${e.violatedDirective} blocked ${e.blockedURI || 'inline'}`);
    });
  });
  page.on('console', (msg) => {
    const text = msg.text();
    if (/securitypolicyviolation|Content Security Policy/i.test(text)) faults.push(text);
  });
  page.on('pageerror', (err) => faults.push(`uncaught: ${err.message}`));
  return faults;
}

// Holds every probe request until the test decides how it is answered.
export async function captureProbes(page) {
  const waiting = [];
  const arrived = [];
  let count = 0;
  await page.route(`${SERVICE_ORIGIN}/robots.txt`, (route) => {
    count += 1;
    const next = waiting.shift();
    if (next) next(route);
    else arrived.push(route);
  });
  return {
    get count() {
      return count;
    },
    // Resolves with the next probe; rejects when none arrives within timeoutMs.
    next(timeoutMs = 5000) {
      const ready = arrived.shift();
      if (ready) return Promise.resolve(ready);
      return new Promise((resolve, reject) => {
        const take = (route) => {
          clearTimeout(timer);
          resolve(route);
        };
        const timer = setTimeout(() => {
          waiting.splice(waiting.indexOf(take), 1);
          reject(new Error(`no probe request within ${timeoutMs} ms`));
        }, timeoutMs);
        waiting.push(take);
      });
    },
  };
}

// Stands in for the service's pages so a redirect has somewhere to land.
export async function serveServicePages(page) {
  await page.route((url) => url.origin === SERVICE_ORIGIN && url.pathname !== '/robots.txt', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>service</title>' }),
  );
}

/**
 * For the tests of one describe block: builds the pages and starts Chromium before them, and after
 * each test closes the pages it opened and checks that every one kept to its content-security
 * policy and threw nothing. `newPage(contextOptions)` opens a page in a fresh context; `dir` is
 * the built pages' folder once the tests run.
 */
export function pagesInChromium(origin = SERVICE_ORIGIN) {
  const suite = { dir: null };
  let browser;
  let opened = [];
  before(async () => {
    suite.dir = await buildPages(origin);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await removeDir(suite.dir);
  });
  afterEach(async () => {
    for (const { context } of opened) await context.close();
    const faults = opened.flatMap((o) => o.faults);
    opened = [];
    assert.deepEqual(faults, []);
  });
  suite.newPage = async (contextOptions) => {
    const context = await browser.newContext(contextOptions);
    const page = await context.newPage();
    opened.push({ context, faults: await watchForFaults(page) });
    return page;
  };
  return suite;
}

/**
 * A recorded bridge for the workspace page, installed with page.addInitScript(recordedBridge,
 * setup). It records every call in window.__calls and answers from window.__answers, which a test
 * may change while the page runs: the entry `${command}:${args.folder}` when there is one, else
 * `${command}:${args.path}` for a command about one path, else the entry of the command; {value} resolves, {error} rejects, {hold} parks the call in
 * window.__held until the test settles it, a missing entry rejects with "unknown command".
 * window.__agent scripts the agents: after a call of `command`, or a computer_send of a message
 * of `type` (key `send:${type}`), its messages reach window.__amb for the call's folder, in order,
 * one task later, the way the desktop relays what an agent writes.
 */
export function recordedBridge({ answers = {}, agent = {} } = {}) {
  window.__calls = [];
  window.__answers = answers;
  window.__agent = agent;
  window.__held = [];
  const invoke = (command, args) => {
    const copy = JSON.parse(JSON.stringify(args ?? null));
    window.__calls.push({ command, args: copy });
    const folder = copy?.folder;
    const script = window.__agent[command === 'computer_send' ? `send:${copy?.msg?.type}` : command];
    if (script) setTimeout(() => script.forEach((msg) => window.__amb?.(msg, folder)), 0);
    const answer =
      window.__answers[`${command}:${folder}`] ??
      (typeof copy?.path === 'string' ? window.__answers[`${command}:${copy.path}`] : undefined) ??
      window.__answers[command];
    if (answer?.hold) return new Promise((resolve, reject) => window.__held.push({ command, args: copy, resolve, reject }));
    if (!answer || 'error' in answer) return Promise.reject(new Error(answer?.error ?? 'unknown command'));
    return Promise.resolve(answer.value);
  };
  Object.defineProperty(window, 'AmbrisaDesktop', { value: Object.freeze({ invoke }) });
}

// Opens the workspace page with a recorded bridge (see recordedBridge) in a fresh context. With
// `clock`, the page's timers and clocks are the test's (page.clock), running on until paused.
export async function openComputer(pages, { locale = 'en-US', answers = {}, agent = {}, bridge = true, viewport, clock = false } = {}) {
  const page = await pages.newPage({ locale, viewport: viewport ?? { width: 1120, height: 780 } });
  if (clock) await page.clock.install();
  if (bridge) await page.addInitScript(recordedBridge, { answers, agent });
  await servePages(page, pages.dir, { html: 'computer.html', script: 'computer.js' });
  await page.goto(`${PAGES_ORIGIN}/computer.html`);
  return page;
}

/**
 * A workspace agent's log of `count` messages as the desktop keeps it (no deltas): "started",
 * "ready", then turns with a question, reasoning, a tool step with a diff, a terminal command, a
 * to-do list and a markdown reply, cut off after `count` messages.
 */
export function agentLog(folder, count) {
  const log = [
    { type: 'started', folder },
    { type: 'ready', sessions: [], commands: [], presets: {}, models: [{ id: 'm', name: 'M' }], model: 'm', email: 'ada@example.com', mode: 'forge' },
  ];
  const reply = 'A paragraph with **bold**, `code` and _italics_.\n\n- one\n- two\n\n```js\nconst x = 1;\n```';
  for (let turn = 1; log.length < count; turn++) {
    log.push(
      { type: 'user', text: `Question ${turn}` },
      { type: 'turn.started', label: 'Thinking' },
      { type: 'settings', mode: 'forge', context: { used: turn, max: 1000 }, cost_usd: turn / 100 },
      { type: 'reasoning', text: 'Thinking about it. '.repeat(5) },
      { type: 'tool.start', id: `t${turn}`, name: 'edit', label: `Edit file${turn}.js` },
      { type: 'tool.output', text: 'line\n'.repeat(20) },
      { type: 'tool.end', id: `t${turn}`, ok: true, summary: '2 lines', detail: '@@ -1 +1 @@\n-a\n+b', output: 'ok' },
      { type: 'shell.start', id: `s${turn}`, command: 'npm test' },
      { type: 'shell.output', id: `s${turn}`, text: 'PASS\n'.repeat(10) },
      { type: 'shell.end', id: `s${turn}`, ok: true, summary: 'exit 0' },
      { type: 'todo', items: [{ state: 'done', text: 'a' }, { state: 'active', text: 'b' }] },
      { type: 'message', text: `Answer ${turn}\n\n${reply}` },
      { type: 'turn.completed', status: 'done', last: 'done' },
    );
  }
  log.length = count;
  return log;
}

/**
 * Opens the workspace page on `folder` whose agent is signed in: the page is in the chat view with
 * the welcome panel when this resolves. `ready` adds fields to the agent's "ready" message;
 * `answers` adds to or replaces the bridge's answers (computer_send answers null by default);
 * `clock` as for openComputer.
 */
export async function openReadyComputer(pages, { folder, ready = {}, answers = {}, agent = {}, locale = 'en-US', german = false, clock = false } = {}) {
  const readyMessage = {
    type: 'ready', sessions: [], commands: [], presets: {}, models: [{ id: 'm', name: 'M' }], model: 'm', email: 'ada@example.com', mode: 'forge',
    ...ready,
  };
  const page = await openComputer(pages, {
    locale,
    clock,
    answers: {
      computer_state: { value: { german, platform: 'linux', folders: [{ path: folder, running: true, busy: false, waiting: false }], log: [] } },
      computer_start: { value: true },
      computer_send: { value: null },
      ...answers,
    },
    agent: { computer_start: [{ type: 'started', folder }, readyMessage], ...agent },
  });
  await page.waitForSelector('.welcome');
  return page;
}
