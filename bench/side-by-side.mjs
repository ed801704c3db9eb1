#!/usr/bin/env node
// This program side by side with the programs people use instead (surf, the smallest WebKitGTK
// browser, and Chromium's app window), in one run, measured where the user meets them. Run it
// through bench/side-by-side.sh, which sets up the desktop and the tools; the figures:
//
//   launch    process start to the chat page requested from the service, and to the first
//             window mapped (this program: its main window, the cold start)
//   memory    proportional set size (PSS) of the whole process tree, 20 s after the chat page was
//             requested; this program with its main window on the chat page and the popup built.
//             Beside it the unique set size (USS), which other programs running on the machine
//             do not change (PSS shares a library's pages among every process that maps it)
//   smooth    the longest and the 95th-percentile time between two changes of the screen while a
//             long conversation scrolls under the mouse wheel, and while an answer streams in
//   capture   (this program) "Ask about screen" clicked in the tray to its dimmed photograph on
//             the screen, and every white or black frame seen on the way; the first session after
//             a start and later sessions apart, each ended as someone trying the item ends it
//             (Escape once the photograph is up, 1.5 s, Escape, 1 s)
//   popup     (this program) Ctrl+Alt+Space to the popup mapped and focused (bench/quick-toggle.py)
//
// Options: --build DIR (this program's build, default build), --runs N (default 7), --only
// launch,memory,smooth,capture,popup, --extra NAME=PROGRAM (another build of this program to
// run beside it, for example the one before a change), --peers surf,chromium (the peers to run;
// the ratios need both), --memory-page PATH (measure memory on another page of the service:
// /bench/long is scrolled from end to end first, as by someone reading a long conversation),
// --out FILE (every figure as JSON).
// Each program gets a fresh home folder per start. Only processes this benchmark started are
// ended, by process group and by the process ids it found below them.
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { parseArgs, promisify } from 'node:util';
import { nowMs, startBenchService } from './bench-service.mjs';
import { itemName, menuOf, registered, startSniHost } from '../tests/e2e/fixtures/tray/sni-host.mjs';

const run = promisify(execFile);
const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { values: opts } = parseArgs({
  options: {
    build: { type: 'string', default: 'build' },
    runs: { type: 'string', default: '7' },
    only: { type: 'string', default: 'launch,memory,smooth,capture,popup' },
    extra: { type: 'string', multiple: true, default: [] },
    out: { type: 'string' },
    peers: { type: 'string', default: 'surf,chromium' },
    'memory-page': { type: 'string', default: '/chat' },
    'bench-build': { type: 'string', default: 'build-bench' },
  },
});
const runs = Number(opts.runs);
const only = new Set(opts.only.split(','));
const build = resolve(repo, opts.build);
const exe = join(build, 'ambrisa');
if (!existsSync(exe)) throw new Error(`build ${exe} first`);
const cache = readFileSync(join(build, 'CMakeCache.txt'), 'utf8');
const origin = /^AMBRISA_SERVICE_ORIGIN:STRING=(.*)$/m.exec(cache)[1];
const port = Number(new URL(origin).port || 443);
const watchExe = resolve(repo, opts['bench-build'], 'screen_watch');
const WIDTH = 1200, HEIGHT = 820; // the main window's size; the peers' windows get the same

// ---------------------------------------------------------------------------------------------
// Processes

const work = mkdtempSync(join(tmpdir(), 'side-by-side-'));
const live = new Set();

function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(name), { ppid: Number(fields[1]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch { /* gone meanwhile */ }
  }
  return table;
}

/** The process and everything below it, as [{pid, comm}]. */
function tree(pid) {
  const table = processTable();
  const found = [];
  const pending = [pid];
  while (pending.length) {
    const p = pending.pop();
    if (!table.has(p)) continue;
    found.push({ pid: p, comm: table.get(p).comm });
    for (const [child, info] of table) if (info.ppid === p) pending.push(child);
  }
  return found;
}

// kB of a process: proportional (PSS, shared pages split among every process on the machine that
// maps them, so other programs running change it) and unique (USS, pages no other process maps).
function memory(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
    return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
};

function freshHome(name, ours = false) {
  const home = mkdtempSync(join(work, `${name}-`));
  const env = { HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'), XDG_STATE_HOME: join(home, '.local/state') };
  if (!ours) return env;
  // Our program: one project folder in the Computer window's list, the demo agent signed in, and
  // the test-only control channel (answered by test builds only) for opening that folder.
  mkdirSync(join(home, 'project'));
  mkdirSync(join(env.XDG_DATA_HOME, 'com.ambrisa.desktop'), { recursive: true });
  writeFileSync(join(env.XDG_DATA_HOME, 'com.ambrisa.desktop', 'computer-folders.json'),
    JSON.stringify({ folders: [join(home, 'project')] }));
  return { ...env, AMBRISA_TEST_CONTROL: join(home, 'control.sock'), AMBRISA_DEMO_SIGNED_IN: '1' };
}

/** Starts a subject in a process group of its own. */
function start(subject, page, extraArgs = []) {
  const env = { ...process.env, ...freshHome(subject.name, subject.ours) };
  const { cmd, args } = subject.command(page, env.HOME);
  const t0 = nowMs();
  const child = spawn(cmd, [...args, ...extraArgs], { env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  const proc = { subject, child, pid: child.pid, t0, home: env.HOME, env, stderr: [], seen: new Set([child.pid]) };
  createInterface({ input: child.stderr }).on('line', (l) => { proc.stderr.push(l); if (proc.stderr.length > 50) proc.stderr.shift(); });
  proc.exited = new Promise((r) => child.once('exit', r));
  live.add(proc);
  return proc;
}

/** Ends the subject's process group, then any process found below it that left the group. */
async function stop(proc) {
  for (const { pid } of tree(proc.pid)) proc.seen.add(pid);
  try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* already gone */ }
  const deadline = Date.now() + 5000;
  while (Date.now() < deadline && [...proc.seen].some(alive)) await sleep(50);
  try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* gone */ }
  for (const pid of proc.seen) if (alive(pid)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  await proc.exited;
  live.delete(proc);
  rmSync(proc.home, { recursive: true, force: true });
}

async function cleanup() {
  for (const proc of [...live]) await stop(proc);
  rmSync(work, { recursive: true, force: true });
}

// ---------------------------------------------------------------------------------------------
// The programs

const root = process.getuid?.() === 0;
const subjects = [
  { name: 'ambrisa', ours: true, exe },
  ...opts.extra.map((spec) => {
    const [name, program] = spec.split('=');
    return { name, ours: true, exe: resolve(program) };
  }),
  { name: 'surf', peer: true, command: (url) => ({ cmd: 'surf', args: ['-t', url] }) },
  {
    name: 'chromium',
    peer: true,
    command: (url, home) => ({
      cmd: 'chromium',
      args: [`--app=${url}`, `--user-data-dir=${join(home, 'chromium')}`, '--no-first-run',
        '--no-default-browser-check', '--password-store=basic', '--ignore-certificate-errors',
        `--window-size=${WIDTH},${HEIGHT}`, ...(root ? ['--no-sandbox'] : [])],
    }),
  },
].filter((s) => !s.peer || opts.peers.split(',').includes(s.name));
for (const s of subjects) {
  if (!s.ours) continue;
  // The page is reached the way a user gets there: a plain start opens the chat page, a link of
  // ours any other page of the service.
  s.command = (url) => {
    const path = new URL(url).pathname;
    return { cmd: s.exe, args: path === '/chat' ? [] : [`ambrisa:/${path}`] };
  };
}
const peers = subjects.filter((s) => !s.ours);

// ---------------------------------------------------------------------------------------------
// The desktop

let service;
const maps = []; // times at which windows the window manager frames were mapped

function watchMaps() {
  const xev = spawn('stdbuf', ['-oL', 'xev', '-root', '-event', 'substructure'], { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  let seen = null;
  // "MapNotify ..." and on the next line "override NO" for a framed window; a toolkit's helper
  // windows and menus are override-redirect and do not count.
  createInterface({ input: xev.stdout }).on('line', (line) => {
    if (line.startsWith('MapNotify')) seen = nowMs();
    else if (seen !== null && line.includes('override NO')) {
      maps.push(seen);
      seen = null;
    } else if (line.includes('override')) seen = null;
  });
  return xev;
}

async function waitFor(fn, what, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

const requested = (proc, path) => waitFor(
  () => service.requests.find((r) => r.path === path && r.time > proc.t0),
  `${proc.subject.name} to request ${path}`);

/** The subject's largest visible window: {id, x, y, width, height}. */
async function mainWindow(proc) {
  return waitFor(async () => {
    const ids = [];
    for (const { pid } of tree(proc.pid)) {
      try {
        const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]);
        ids.push(...stdout.split('\n').filter(Boolean));
      } catch { /* none */ }
    }
    let best = null;
    for (const id of ids) {
      const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id]);
      const g = Object.fromEntries(stdout.split('\n').filter(Boolean).map((l) => l.split('=')));
      const w = { id, x: +g.X, y: +g.Y, width: +g.WIDTH, height: +g.HEIGHT };
      if (!best || w.width * w.height > best.width * best.height) best = w;
    }
    return best && best.width > 100 ? best : null;
  }, `a window of ${proc.subject.name}`);
}

/** Gives the subject's window the main window's size at the top-left corner. */
async function placeWindow(proc) {
  const w = await mainWindow(proc);
  await run('xdotool', ['windowsize', w.id, String(WIDTH), String(HEIGHT), 'windowmove', w.id, '0', '0']);
  await sleep(500);
  return mainWindow(proc);
}

/** Runs screen_watch; resolves to {ready, lines, done}. */
function screenWatch(args, onLine = () => {}) {
  const child = spawn(watchExe, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let readyAt;
  const ready = new Promise((r) => { readyAt = r; });
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (line.startsWith('ready ')) readyAt(Number(line.slice(6)));
    else {
      lines.push(line);
      onLine(line);
    }
  });
  const done = new Promise((r) => child.once('exit', () => r(lines)));
  return { ready, done, stop: () => child.kill('SIGTERM') };
}

// ---------------------------------------------------------------------------------------------
// Statistics

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.max(0, Math.ceil(p * s.length) - 1)];
};
const fmt = (x, digits = 0) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
const results = { load: { before: loadavg() }, runs };

function table(title, header, rows) {
  console.log(`\n${title}`);
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ');
  console.log(line(header));
  for (const r of rows) console.log(line(r));
}

// ---------------------------------------------------------------------------------------------
// Launch: start to the chat page requested, and to the first window mapped

async function benchLaunch() {
  const times = Object.fromEntries(subjects.map((s) => [s.name, { chat: [], mapped: [] }]));
  for (let r = 0; r < runs; r += 1) {
    // A different order each round, so that none always runs on a machine just left by another.
    const order = subjects.map((_, i) => subjects[(i + r) % subjects.length]);
    for (const subject of order) {
      const proc = start(subject, `${origin}/chat`);
      const chat = await requested(proc, '/chat');
      const map = await waitFor(() => maps.find((t) => t > proc.t0), `a window of ${subject.name}`);
      times[subject.name].chat.push(chat.time - proc.t0);
      times[subject.name].mapped.push(map - proc.t0);
      await sleep(1500);
      await stop(proc);
      await sleep(1000);
    }
  }
  results.launch = times;
  const surf = median(times.surf?.chat ?? []);
  table(`launch, median of ${runs} starts (ms)`, ['program', 'to chat page requested', 'x surf', 'to window mapped'],
    subjects.map((s) => [s.name, fmt(median(times[s.name].chat)), fmt(median(times[s.name].chat) / surf, 2),
      fmt(median(times[s.name].mapped))]));
}

// ---------------------------------------------------------------------------------------------
// Memory: the whole tree's PSS, idle on the chat page

async function benchMemory() {
  const rounds = Math.min(runs, 3);
  const totals = Object.fromEntries(subjects.map((s) => [s.name, []]));
  const unique = Object.fromEntries(subjects.map((s) => [s.name, []]));
  const parts = {};
  for (let r = 0; r < rounds; r += 1) {
    for (const subject of subjects) {
      const page = opts['memory-page'];
      const proc = start(subject, `${origin}${page}`);
      await requested(proc, page);
      const w = await placeWindow(proc);
      if (page === '/bench/long') {
        await sleep(2000);
        await run('xdotool', ['mousemove', String(w.x + w.width / 2), String(w.y + w.height / 2)]);
        await run('xdotool', ['click', '--repeat', '400', '--delay', '20', '5']);
      }
      await sleep(20000);
      const measure = (name) => {
        const procs = tree(proc.pid).map((p) => ({ ...p, ...memory(p.pid) }));
        (totals[name] ??= []).push(procs.reduce((a, p) => a + p.pss, 0) / 1024);
        (unique[name] ??= []).push(procs.reduce((a, p) => a + p.uss, 0) / 1024);
        if (r === 0) parts[name] = procs.filter((p) => p.pss > 0).map((p) => `${p.comm} ${fmt(p.pss / 1024)}`);
      };
      measure(subject.name);
      if (subject.ours && withComputer && (await openComputer(proc))) {
        await sleep(20000);
        measure(`${subject.name} +computer`);
      }
      await stop(proc);
      await sleep(1000);
    }
  }
  results.memory = { pss: totals, uss: unique, parts };
  const chromium = median(totals.chromium ?? []);
  const chromiumUss = median(unique.chromium ?? []);
  table(`idle memory of the process tree, median of ${rounds} (MiB)`,
    ['program', 'PSS', 'x chromium', 'USS', 'x chromium', 'PSS by process (first round)'],
    Object.keys(totals).filter((name) => totals[name].length).map((name) => [name, fmt(median(totals[name])),
      fmt(median(totals[name]) / chromium, 2), fmt(median(unique[name])), fmt(median(unique[name]) / chromiumUss, 2),
      parts[name].join(', ')]));
  if (withComputer) console.log('(+computer: the same program after opening the Computer window on a project folder with the demo agent signed in)');
}

// Our program's Computer window opened by its link, its project folder opened there (through the
// test-only control channel of test builds), the agent started: true once the chat view shows.
const withComputer = /^AMBRISA_TEST_BUILD:BOOL=ON$/m.test(cache);
async function openComputer(proc) {
  const { evalIn } = await import('../tests/e2e/lib/control.mjs');
  const opener = spawn(proc.subject.exe, ['ambrisa://computer'], { env: { ...process.env, ...proc.env }, stdio: 'ignore' });
  await new Promise((r) => opener.once('exit', r));
  const page = (js) => evalIn(proc.env.AMBRISA_TEST_CONTROL, 'computer', js).catch(() => false);
  const row = `[...document.querySelectorAll('#folders .folder')].find((r) => r.title === ${JSON.stringify(join(proc.home, 'project'))})`;
  try {
    await waitFor(() => page(`!!${row}`), 'the project folder in the Computer window');
    await page(`(${row}.querySelector('.open').click(), true)`);
    await waitFor(() => page("!!document.querySelector('.welcome')"),
      'the agent ready in the Computer window');
    return true;
  } catch (err) {
    console.error(`${proc.subject.name}: ${err.message}`);
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Smoothness: time between screen changes while scrolling and streaming

const gaps = (times) => times.slice(1).map((t, i) => t - times[i]);

async function scrollGaps(proc) {
  const w = await placeWindow(proc);
  const area = [w.x + 200, w.y + 200, 600, 400].map(String);
  await run('xdotool', ['mousemove', String(w.x + w.width / 2), String(w.y + w.height / 2)]);
  await sleep(300);
  const watch = screenWatch(['changes', '2500', ...area]);
  await watch.ready;
  const t0 = nowMs();
  // Thirty wheel notches a second for a second and a half, as a quick flick of the wheel gives.
  await run('xdotool', ['click', '--repeat', '45', '--delay', '33', '5']);
  const t1 = nowMs();
  const times = (await watch.done).map(Number).filter((t) => t >= t0 && t <= t1 + 100);
  return gaps(times);
}

async function streamGaps(proc) {
  const w = await placeWindow(proc);
  await sleep(1000);
  const watch = screenWatch(['changes', '3000', String(w.x + 200), String(w.y + w.height - 300), '600', '250']);
  return gaps((await watch.done).map(Number));
}

async function benchSmooth() {
  const rounds = Math.min(runs, 3);
  const figures = Object.fromEntries(subjects.map((s) => [s.name, { scroll: [], stream: [] }]));
  for (let r = 0; r < rounds; r += 1) {
    for (const subject of subjects) {
      let proc = start(subject, `${origin}/bench/long`);
      await requested(proc, '/bench/long');
      await sleep(3000);
      figures[subject.name].scroll.push(await scrollGaps(proc));
      await stop(proc);
      proc = start(subject, `${origin}/bench/stream`);
      await requested(proc, '/bench/stream');
      await sleep(3000);
      figures[subject.name].stream.push(await streamGaps(proc));
      await stop(proc);
    }
  }
  results.smooth = figures;
  const row = (name, kind) => {
    const all = figures[name][kind];
    return [fmt(median(all.map((g) => Math.max(...g)))), fmt(median(all.map((g) => percentile(g, 0.95)))),
      fmt(median(all.map((g) => g.length + 1)))];
  };
  table(`smoothness, median of ${rounds} rounds (ms between screen changes)`,
    ['program', 'scroll longest', 'scroll p95', 'frames', 'stream longest', 'stream p95', 'frames'],
    subjects.map((s) => [s.name, ...row(s.name, 'scroll'), ...row(s.name, 'stream')]));
}

// ---------------------------------------------------------------------------------------------
// Capture: "Ask about screen" to the dimmed photograph on the screen

const parseFrame = (line) => {
  const [t, ...kv] = line.split(' ');
  return { t: Number(t), ...Object.fromEntries(kv.map((p) => p.split('=')).map(([k, v]) => [k, Number(v)])) };
};

// What someone trying the tray item does: Escape as soon as the photograph is up (the overlay
// closes and the popup comes back), 1.5 s, Escape again (to whichever window has the focus
// then, the popup as a rule), 1 s, and the next click.
async function captureOnce(host, menu, entryId) {
  const samples = (f) => f.white + f.black + f.dimmed + f.same + f.other;
  const isShown = (f) => f.dimmed >= 0.9 * samples(f);
  let t0 = Infinity;
  let seen;
  const shownSeen = new Promise((r) => { seen = r; });
  // Long enough for a loaded machine; stopped once the sequence is through.
  const watch = screenWatch(['frames', '5000'], (line) => {
    const f = parseFrame(line);
    if (f.t >= t0 && isShown(f)) seen();
  });
  await watch.ready;
  t0 = nowMs();
  host.request('event', { service: menu.service, path: menu.path, id: entryId, event: 'clicked' });
  await Promise.race([shownSeen, watch.done]);
  await run('xdotool', ['key', 'Escape']); // cancels; the popup comes back
  await sleep(1500);
  await run('xdotool', ['key', 'Escape']); // and goes
  await sleep(1000);
  watch.stop();
  const frames = (await watch.done).map(parseFrame).filter((f) => f.t >= t0);
  const shown = frames.find(isShown);
  // A frame a user would see as a flash: a fifth of the screen or more white or black.
  const flashes = frames.filter((f) => (!shown || f.t <= shown.t + 1000) && (f.white >= 0.2 * samples(f) || f.black >= 0.2 * samples(f)))
    .map((f) => `${f.white >= f.black ? 'white' : 'black'} at ${fmt(f.t - t0)}`);
  return { ms: shown ? shown.t - t0 : NaN, flashes,
    frames: frames.map(({ t, ...counts }) => ({ t: Math.round(t - t0), ...counts })) };
}

async function benchCapture() {
  await run(join(repo, 'bench/paint-desktop.sh'));
  const host = await startSniHost();
  const ours = subjects.filter((s) => s.ours);
  const figures = Object.fromEntries(ours.map((s) => [s.name, { first: [], later: [] }]));
  try {
    for (let r = 0; r < runs; r += 1) {
      for (const subject of ours) {
        const proc = start(subject, `${origin}/chat`, ['--hidden']);
        await registered(host, proc);
        await requested(proc, '/chat');
        await sleep(3000);
        const entry = (await menuOf(host, proc)).find((e) => e.label === 'Ask about screen');
        const { props } = await host.ask('props', { service: itemName(proc) });
        const menu = { service: itemName(proc), path: props.Menu };
        figures[subject.name].first.push(await captureOnce(host, menu, entry.id));
        // Later sessions: fewer rounds of starts, more sessions each.
        if (r < 2) for (let i = 0; i < Math.ceil(runs / 2); i += 1) figures[subject.name].later.push(await captureOnce(host, menu, entry.id));
        await stop(proc);
      }
    }
  } finally {
    await host.stop();
  }
  results.capture = figures;
  const cell = (list) => {
    const ms = list.map((x) => x.ms);
    return [fmt(median(ms)), fmt(Math.max(...ms)), String(list.filter((x) => x.flashes.length).length)];
  };
  table('capture: tray click to the dimmed photograph on the screen (ms)',
    ['program', 'first median', 'first max', 'with flash', 'later median', 'later max', 'with flash'],
    ours.map((s) => [s.name, ...cell(figures[s.name].first), ...cell(figures[s.name].later)]));
  for (const s of ours) {
    for (const [kind, list] of Object.entries(figures[s.name])) {
      const seen = list.flatMap((x) => x.flashes);
      if (seen.length) console.log(`  ${s.name} ${kind}: ${seen.join('; ')}`);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Popup: shortcut to the popup on the screen

async function benchPopup() {
  const figures = {};
  for (const subject of subjects.filter((s) => s.ours)) {
    const proc = start(subject, `${origin}/chat`, ['--hidden']);
    await requested(proc, '/chat');
    await sleep(3000);
    const { stdout } = await run('/usr/bin/python3', [join(repo, 'bench/quick-toggle.py'), String(Math.max(20, runs * 5))]);
    const m = /median: ([\d.]+) ms, p95: ([\d.]+) ms/.exec(stdout);
    figures[subject.name] = { median: Number(m[1]), p95: Number(m[2]) };
    await stop(proc);
  }
  results.popup = figures;
  table('popup: Ctrl+Alt+Space to the popup mapped and focused (ms)', ['program', 'median', 'p95'],
    Object.entries(figures).map(([name, f]) => [name, fmt(f.median, 1), fmt(f.p95, 1)]));
}

// ---------------------------------------------------------------------------------------------

const steps = { launch: benchLaunch, memory: benchMemory, smooth: benchSmooth, capture: benchCapture, popup: benchPopup };
let xev;
let exitCode = 0;
try {
  service = await startBenchService({ port, cert: join(build, 'dev-cert/cert.pem'), key: join(build, 'dev-cert/key.pem') });
  xev = watchMaps();
  await sleep(500);
  console.log(`programs: ${subjects.map((s) => s.name).join(', ')}; load before: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  for (const [name, step] of Object.entries(steps)) if (only.has(name)) await step();
} catch (err) {
  console.error(err);
  for (const proc of live) console.error(`${proc.subject.name} stderr:\n${proc.stderr.join('\n')}`);
  exitCode = 1;
} finally {
  results.load.after = loadavg();
  console.log(`\nload after: ${loadavg().map((l) => l.toFixed(2)).join(' ')} (on ${(await import('node:os')).cpus().length} cores)`);
  if (opts.out) writeFileSync(opts.out, JSON.stringify(results, null, 2));
  await cleanup();
  if (xev) try { process.kill(-xev.pid, 'SIGTERM'); } catch { /* gone */ }
  await service?.stop();
}
process.exit(exitCode);
