#!/usr/bin/env node
// A long stretch of ordinary use through the real program, and what it costs over time. Run it
// through bench/endurance.sh, which builds the program and sets up the private desktop.
//
// The program starts on the stand-in chat service with the demo agent in the Computer window
// (one project folder), and then, for --minutes (default 60), on a fixed clock:
//   every 30 s   the agent streams a reply of about 20 kB of markdown into the Computer window
//                (200 deltas 25 ms apart, each the whole reply so far, then the final message)
//   every 10 s   the popup is shown with Ctrl+Alt+Space and hidden with it again; once a minute
//                a question is typed into it instead and handed off to the chat page (Return)
//   every minute "Ask about screen" from the tray, two regions dragged on the overlay, Return;
//                the popup comes back with them and is put away with Escape, so the minute's
//                question carries the two pictures to the chat page
//   every 5 min  the Computer window is closed (Alt+F4; the program hides it, its page lives on)
//                and opened again from the tray. Then a new conversation is begun (the page's
//                "reset"), so the feed holds at most ten replies, as someone who starts a fresh
//                one now and then has it; --keep-conversation keeps one conversation for the
//                whole run
//   every 10 min the chat page is reloaded
// Each kind of step has its own second in the minute, so they do not meet: streams at :02 and
// :32, the popup at :05, :15, ... :55 (the question at :45), the capture at :20, the window at
// :40 of minutes 2, 7, 12, ..., the reload at :10 of minutes 7, 17, .... A run of 5 minutes thus
// has one reopening of the window and no reload of the chat page; the rest keep their rate.
//
// Each minute (minute 0 is the moment the clock starts) every process of the program's tree is
// sampled: its proportional set size (PSS, from /proc/<pid>/smaps_rollup) and beside it its
// unique set size (USS: PSS moves when other programs on the machine map the same libraries,
// USS does not), open descriptors and threads. The processes are named ui (the program itself),
// web_chat, web_popup and web_computer (the web processes of the chat page, the popup's page and
// the Computer window's page, joined as web_popup+computer when one process runs both; told
// apart by keeping each page's thread busy for a moment and seeing whose CPU time grows),
// network and agent. At the end the growth is printed from the median of minutes 5-9 (the first
// sixth of a shorter run onwards) to the median of the last five samples, for the whole tree and
// for the tree without the stand-in agent (whose memory saws up and down between replies), with
// the least-squares trend beside it, and whatever grows is flagged. Goal: the whole tree's PSS grows at most 5 %, descriptors and threads stay flat
// (flagged: a process whose count at the end is above all it showed up to the baseline minute).
// Then the program is quit from the tray and every process of its tree must be gone; any that
// is left over is reported (and then ended by its pid).
//
// A step that fails is logged with its time and the run goes on (the popup or the overlay, if
// one is left up, is put away first). Steps run one after another: one that overruns makes the
// next late, which is logged too.
//
// Options: --minutes N (default 60), --out DIR (default bench/out/endurance-<date>), --build DIR
// (default build-endurance), --keep-conversation, --only KINDS (a comma-separated choice of
// stream,popup,question,capture,reopen,reload: only those steps run, to find which one costs),
// --probe-end (before quitting, empty the web processes' memory caches and print what each
// gives back). Writes samples.json (every sample and step),
// samples.csv, report.txt (what was printed) and plot.png into DIR.
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, promisify } from 'node:util';
import { startApp } from '../tests/e2e/lib/app.mjs';
import { control, evalIn, windowState } from '../tests/e2e/lib/control.mjs';
import { focusedMain, focusedQuick, focusedWindow } from '../tests/e2e/lib/focus.mjs';
import { startService } from '../tests/e2e/lib/service.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/wait.mjs';
import { COMPUTER_TITLE, homeWithProject, inPage, pageReady, screenCentre } from '../tests/e2e/lib/workspace.mjs';
import { activeWindow, clickAt, dragWithButton, key, type } from '../tests/e2e/lib/x11.mjs';
import { click, registered, startSniHost } from '../tests/e2e/fixtures/tray/sni-host.mjs';
import { streamFeed, toLines } from './computer-window-feeds.mjs';
import { ProcessNames, keyOf, measure, stillRunning, treeOf, whoseWebProcess } from './endurance-procs.mjs';
import { baseMinute, growthReport, namesIn, sampleLine, writePlot } from './endurance-report.mjs';

const run = promisify(execFile);
const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: opts } = parseArgs({
  options: {
    minutes: { type: 'string', default: '60' },
    out: { type: 'string' },
    build: { type: 'string', default: 'build-endurance' },
    'keep-conversation': { type: 'boolean', default: false },
    only: { type: 'string' },
    'probe-end': { type: 'boolean', default: false },
  },
});
const minutes = Number(opts.minutes);
const KINDS = ['stream', 'popup', 'question', 'capture', 'reopen', 'reload'];
const only = opts.only ? opts.only.split(',') : KINDS;
for (const kind of only) if (!KINDS.includes(kind)) throw new Error(`--only takes some of ${KINDS.join(',')}, not ${kind}`);
if (!Number.isInteger(minutes) || minutes < 1) throw new Error(`--minutes wants a whole number of minutes, not ${opts.minutes}`);
const build = resolve(repo, opts.build);
const exe = join(build, 'ambrisa');
const origin = /^AMBRISA_SERVICE_ORIGIN:STRING=(.*)$/m.exec(readFileSync(join(build, 'CMakeCache.txt'), 'utf8'))[1];
const stamp = new Date().toISOString().slice(0, 16).replace('T', '-').replace(':', '');
const outDir = resolve(opts.out ?? join(repo, 'bench', 'out', `endurance-${stamp}`));
mkdirSync(outDir, { recursive: true });

const STREAM_DELTAS = 200;
const STREAM_BYTES = 20000;
const STREAM_GAP_MS = 25;
const SCREEN = { width: 1920, height: 1080 }; // scripts/with-desktop.sh
// The two regions dragged on the overlay each minute, in screen pixels: [x0, y0, x1, y1].
const REGIONS = [[300, 260, 620, 480], [1500, 820, 1100, 560]];

const printed = [];
function say(text) {
  console.log(text);
  printed.push(text);
}
const load = () => loadavg().map((n) => n.toFixed(2)).join(' ');

// ---------------------------------------------------------------------------------------------
// The program and its surroundings

const work = mkdtempSync(join(tmpdir(), 'endurance-'));
const feeds = join(work, 'feeds');
const { home, project } = homeWithProject();
let app;
let service;
let host;
let names;
const webNames = new Map(); // keyOf -> name of a web process, by the pages it runs

const page = (js) => inPage(app, js);
const state = (label) => windowState(app.controlSocket, label);

/** Calls the workspace page's bridge and answers its value (one slot, so nothing piles up). */
async function invoke(command, args) {
  await page(`(window.__endurance = null, window.AmbrisaDesktop.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
    .then((value) => { window.__endurance = { ok: true, value }; }, (e) => { window.__endurance = { ok: false, error: String(e && e.message || e) }; }), true)`);
  const answer = await waitFor(() => page('window.__endurance'), { timeout: 20000, what: `the answer to ${command}` });
  await page('(window.__endurance = null, true)');
  if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
  return answer.value;
}

/** The Computer window on the project's chat view, the agent ready. */
const chatShown = () => waitFor(() => page(`(() => {
  const current = document.querySelector('#folders .folder.current');
  return !!current && current.title === ${JSON.stringify(project)} && !document.getElementById('chat').hidden;
})()`), { timeout: 30000, what: 'the chat view of the project' });

const trayClick = (label) => click(host, app, label);

async function setUp() {
  mkdirSync(feeds);
  const stream = streamFeed(STREAM_DELTAS, STREAM_BYTES, STREAM_GAP_MS);
  writeFileSync(join(feeds, 'reply.jsonl'), toLines(stream.feed));
  // The reply's last sentence is plain text; once the page shows it, the whole reply is there.
  replyEnd = stream.reply.slice(-60);
  replyBlocks = (stream.reply.split('```').length - 1) / 2;

  service = await startService({ port: Number(new URL(origin).port), framePort: Number(new URL(origin).port) + 1, certDir: join(build, 'dev-cert') });
  host = await startSniHost();
  app = startApp({
    exe, home,
    env: { AMBRISA_DEMO_SIGNED_IN: '1', AMBRISA_DEMO_DELAY_MS: '0', AMBRISA_DEMO_FEED_DIR: feeds },
  });
  names = new ProcessNames(app.pid);
  await registered(host, app);
  await waitFor(async () => (await state('main')).url === `${service.url}/chat`, { timeout: 30000, what: 'the chat page' });
  await waitFor(async () => (await service.records()).some((r) => r.command === 'desktop_take_pending'),
    { timeout: 30000, what: 'the chat page loaded' });
  // The popup once, so that its page is there to be told apart from the chat page's process.
  await key('ctrl+alt+space');
  await focusedQuick(app);
  await key('ctrl+alt+space');
  await waitFor(async () => !(await state('quick')).visible, { what: 'the popup hidden' });

  await trayClick('Computer (beta)');
  await focusedWindow(app, 'computer', COMPUTER_TITLE);
  await pageReady(app);
  await clickAt(...(await screenCentre(app, '#folders .open')));
  await waitFor(() => page("!!document.querySelector('.welcome') && document.activeElement.id === 'q'"),
    { timeout: 30000, what: 'the agent ready in the Computer window' });
  await chatShown();
  await service.reset();
  await nameWebProcesses();
}

/** Keeps the page of `label` busy for `ms` milliseconds. */
const busy = (label) => (ms) => evalIn(app.controlSocket, label,
  `(() => { const end = performance.now() + ${ms}; while (performance.now() < end); return true; })()`);

// The windows whose pages name a web process, and the names they give.
const PAGE_WINDOWS = [['main', 'chat'], ['quick', 'popup'], ['computer', 'computer']];

/**
 * Names the web processes not named yet by the windows whose pages they run: web_chat, web_popup,
 * web_computer, or for one process that runs several of them, the names joined
 * (web_popup+computer). A process no window answers for stays "web".
 */
async function nameWebProcesses() {
  const web = treeOf(app.pid).filter((p) => names.kindOf(p) === 'web');
  if (!web.some((p) => !webNames.has(keyOf(p.pid, p.start)))) return;
  const found = new Map(); // keyOf -> [page names]
  for (const [label, page] of PAGE_WINDOWS) {
    try {
      if (!(await state(label)).exists) continue;
      const p = await whoseWebProcess(web, busy(label));
      if (!p) continue;
      const key = keyOf(p.pid, p.start);
      found.set(key, [...(found.get(key) ?? []), page]);
    } catch (err) {
      say(`  (could not tell which web process runs the ${label} window's page: ${err.message})`);
    }
  }
  for (const [key, pages] of found) if (!webNames.has(key)) webNames.set(key, `web_${pages.join('+')}`);
}

// ---------------------------------------------------------------------------------------------
// Steps

let replyEnd = '';
let replyBlocks = 0;
let questions = 0;
let pendingReply = null; // the last stream's watch, while it runs
const streams = []; // ms from the command to the whole reply on the page, per stream

const repliesShown = () => page("document.querySelectorAll('#items .reply').length");

/** A reply beyond the first `before` in the page, and the last one the whole streamed reply. */
const wholeReplyShown = (before) => page(`(() => {
  const replies = document.querySelectorAll('#items .reply');
  const reply = replies[replies.length - 1];
  return replies.length > ${before} && reply.textContent.includes(${JSON.stringify(replyEnd)})
    && reply.querySelectorAll('.codeblock').length === ${replyBlocks};
})()`);

async function streamReply() {
  if (pendingReply) await pendingReply.catch(() => {});
  const before = await repliesShown();
  const sent = performance.now();
  await invoke('computer_send', { folder: project, msg: { type: 'command', text: '/feed reply' } });
  // Watched on the side: other steps go on while the reply streams (the next stream and the next
  // reopening wait for the watch to end, so the feed is not cleared under it).
  const watch = waitFor(() => wholeReplyShown(before), { timeout: 60000, interval: 250, what: 'the whole streamed reply on the page' })
    .then(() => { streams.push(performance.now() - sent); });
  pendingReply = watch.finally(() => { pendingReply = null; });
  pendingReply.catch((err) => logFailure('stream (watch)', clock(), err));
}

async function togglePopup() {
  await key('ctrl+alt+space');
  await focusedQuick(app);
  await sleep(400);
  await key('ctrl+alt+space');
  await waitFor(async () => !(await state('quick')).visible, { what: 'the popup hidden' });
}

async function handOffQuestion() {
  const question = `Question ${++questions}: what do these regions show?`;
  await key('ctrl+alt+space');
  await focusedQuick(app);
  const pictures = await evalIn(app.controlSocket, 'quick', "document.querySelectorAll('#thumbs .thumb').length");
  await type(question);
  await key('Return');
  await waitFor(async () => !(await state('quick')).visible, { what: 'the popup hidden after Return' });
  const taken = await waitFor(async () => (await service.records()).find((r) => r.command === 'desktop_take_pending' && r.ok && r.value?.text === question),
    { timeout: 20000, what: 'the question taken by the chat page' });
  await focusedMain(app);
  await service.reset();
  const images = taken.value.images?.length ?? 0;
  if (images !== pictures) throw new Error(`the chat page got ${images} pictures, the popup showed ${pictures}`);
  return `${images} pictures`;
}

async function captureTwoRegions() {
  const before = await evalIn(app.controlSocket, 'quick', "document.querySelectorAll('#thumbs .thumb').length");
  await run('xdotool', ['mousemove', '960', '540']);
  await trayClick('Ask about screen');
  await waitFor(async () => {
    const w = await state('capture');
    if (!(w.exists && w.visible && w.focused && w.width === SCREEN.width && w.height === SCREEN.height)) return false;
    return evalIn(app.controlSocket, 'capture', "(() => { const bg = document.getElementById('bg'); return bg.complete && bg.naturalWidth > 0; })()");
  }, { timeout: 20000, what: 'the overlay up with its photograph' });
  for (const [i, [x0, y0, x1, y1]] of REGIONS.entries()) {
    await dragWithButton(x0, y0, x1, y1);
    await waitFor(() => evalIn(app.controlSocket, 'capture', `document.querySelectorAll('.part').length === ${i + 1}`),
      { what: `region ${i + 1} marked` });
  }
  await key('Return');
  await waitFor(async () => !(await state('capture')).exists, { what: 'the overlay closed' });
  const want = Math.min(8, before + REGIONS.length);
  // What the popup did on the way, for the log should it not come back as it should.
  const closed = performance.now();
  const seen = [];
  let last = '';
  await waitFor(async () => {
    const w = await state('quick');
    const pictures = await evalIn(app.controlSocket, 'quick',
      "[...document.querySelectorAll('#thumbs .thumb img')].filter((i) => i.complete && i.naturalWidth > 0).length");
    const now = `${w.visible ? 'shown' : 'hidden'}${w.visible ? (w.focused ? ' with the focus' : ' without the focus') : ''}, ${pictures} pictures`;
    if (now !== last) seen.push(`${now} at +${((performance.now() - closed) / 1000).toFixed(1)} s`);
    last = now;
    return w.visible && w.focused && pictures === want;
  }, { timeout: 20000, what: `the popup back with ${want} pictures`,
    seen: async () => `${seen.join('; ')}; the active window: ${JSON.stringify(await activeWindow())}` });
  await key('Escape');
  await waitFor(async () => !(await state('quick')).visible, { what: 'the popup put away' });
  return `${want} pictures waiting`;
}

async function reopenComputerWindow() {
  if (pendingReply) await pendingReply.catch(() => {});
  await trayClick('Computer (beta)');
  await focusedWindow(app, 'computer', COMPUTER_TITLE);
  await key('alt+F4');
  await waitFor(async () => !(await state('computer')).visible, { what: 'the Computer window closed' });
  await sleep(1000);
  const opened = performance.now();
  await trayClick('Computer (beta)');
  await focusedWindow(app, 'computer', COMPUTER_TITLE);
  await pageReady(app);
  await chatShown();
  const replies = await page("document.querySelectorAll('#items .reply').length");
  const shown = `shown again with ${replies} replies after ${((performance.now() - opened) / 1000).toFixed(1)} s`;
  if (opts['keep-conversation']) return shown;
  await invoke('computer_send', { folder: project, msg: { type: 'reset' } });
  await waitFor(() => page("!!document.querySelector('.welcome') && document.querySelectorAll('#items .reply').length === 0"),
    { what: 'a new conversation' });
  return `${shown}; new conversation`;
}

async function reloadChatPage() {
  const since = Date.now();
  await evalIn(app.controlSocket, 'main', '(setTimeout(() => location.reload(), 0), true)');
  await waitFor(async () => (await service.records()).some((r) => r.command === 'desktop_take_pending' && r.time >= since),
    { timeout: 30000, what: 'the reloaded chat page asking for a question' });
  await service.reset();
}

/** Puts away whatever a failed step may have left up: the overlay, then the popup. */
async function recover() {
  for (let i = 0; i < 2; i++) {
    try {
      if ((await state('capture')).exists) await key('Escape');
      else if ((await state('quick')).visible) await key('Escape');
      else return;
    } catch {
      return;
    }
    await sleep(1500);
  }
}

// ---------------------------------------------------------------------------------------------
// The clock

/** Every step of the run in order: { at (seconds), name, run }. */
function schedule() {
  const end = minutes * 60;
  const steps = [];
  const every = (period, offset, name, fn, keep = () => true) => {
    if (!only.includes(name)) return;
    for (let at = offset; at < end; at += period) if (keep(at)) steps.push({ at, name, run: fn });
  };
  every(30, 2, 'stream', streamReply, (at) => at + 20 < end);
  every(10, 5, 'popup', togglePopup, (at) => at % 60 !== 45);
  every(60, 45, 'question', handOffQuestion);
  every(60, 20, 'capture', captureTwoRegions);
  every(300, 160, 'reopen', reopenComputerWindow);
  every(600, 430, 'reload', reloadChatPage);
  return steps.sort((a, b) => a.at - b.at);
}

let t0 = 0;
const clock = () => (performance.now() - t0) / 1000;
const mmss = (s) => `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(Math.floor(s % 60)).padStart(2, '0')}`;
const steps = []; // { name, at, started, ms, ok, note | error }
const counts = { ok: 0, failed: 0 };

function logFailure(name, at, err) {
  counts.failed++;
  steps.push({ name, at, started: at, ok: false, error: err.message });
  say(`  [${mmss(at)}] ${name} FAILED: ${err.message.split('\n')[0]}`);
}

async function runSteps(list) {
  for (const step of list) {
    const due = t0 + step.at * 1000;
    if (due > performance.now()) await sleep(due - performance.now());
    const started = clock();
    const late = started - step.at;
    if (late > 5) say(`  [${mmss(started)}] ${step.name} (due at ${mmss(step.at)}) starts ${late.toFixed(0)} s late`);
    try {
      const note = await step.run();
      const ms = (clock() - started) * 1000;
      counts.ok++;
      steps.push({ name: step.name, at: step.at, started, ms, ok: true, note: note ?? null });
      if (note && step.name === 'reopen') say(`  [${mmss(started)}] ${step.name}: ${note}`);
    } catch (err) {
      logFailure(step.name, started, err);
      await recover();
    }
  }
}

const samples = [];
async function sampleEachMinute() {
  let names0 = [];
  for (let minute = 0; minute <= minutes; minute++) {
    const due = t0 + minute * 60000;
    if (due > performance.now()) await sleep(due - performance.now());
    try {
      if (names.unnamedWeb(treeOf(app.pid)).length) await nameWebProcesses();
      const procs = names.sample(treeOf(app.pid), webNames);
      const sample = { minute, seconds: clock(), time: new Date().toISOString(), load: loadavg(), procs, steps: { ...counts } };
      samples.push(sample);
      const current = namesIn(samples);
      if (current.join() !== names0.join()) {
        names0 = current;
        say(`processes: ${procs.map((p) => `${p.name} = pid ${p.pid}`).join(', ')}`);
      }
      say(sampleLine(sample, current));
    } catch (err) {
      say(`  [${mmss(clock())}] sample of minute ${minute} FAILED: ${err.message}`);
    }
  }
}

/**
 * With --probe-end: what part of each web process's memory the process gives back when its
 * memory cache is emptied (to tell cache from memory held by the pages).
 */
async function probeWebMemory() {
  const web = () => treeOf(app.pid).filter((p) => names.kindOf(p) === 'web');
  const uss = () => web().map((p) => `${webNames.get(keyOf(p.pid, p.start)) ?? 'web'} ${(measure(p.pid).ussKb / 1024).toFixed(1)}`).join(', ');
  say(`probe: USS MiB at the end: ${uss()}`);
  for (const what of ['memory_cache']) {
    const answer = await control(app.controlSocket, { op: 'release', label: 'main', what });
    if (!answer.ok) throw new Error(`release ${what}: ${answer.error}`);
    await sleep(10000);
    say(`probe: after ${what}: ${uss()}`);
  }
}

// ---------------------------------------------------------------------------------------------
// The end: quit from the tray, and nothing of the tree may stay

async function quitAndLookForLeftovers() {
  const tree = treeOf(app.pid);
  for (const p of tree) names.nameOf(p, names.kindOf(p));
  const everyone = [...names.seen.values()];
  const quitAt = performance.now();
  await trayClick('Quit').catch(() => {}); // the reply may be lost as the program ends
  const exited = await Promise.race([app.exited.then(() => true), sleep(30000).then(() => false)]);
  if (!exited) say('the program did not end within 30 s of "Quit"');
  else say(`the program ended ${((performance.now() - quitAt) / 1000).toFixed(1)} s after "Quit" in the tray (${JSON.stringify(await app.exited)})`);
  // The web views' processes may take a moment after the program.
  await waitFor(() => !everyone.some(stillRunning), { timeout: 10000, interval: 200, what: 'the tree gone' }).catch(() => {});
  const left = everyone.filter(stillRunning);
  say(left.length
    ? `LEFT OVER 10 s after the program ended: ${left.map((p) => `pid ${p.pid} (${p.name}, ${p.comm})`).join(', ')}`
    : `every process of the tree is gone (${everyone.length} seen during the run: ${[...new Set(everyone.map((p) => p.name))].join(', ')})`);
  for (const p of left) {
    try {
      process.kill(p.pid, 'SIGKILL');
    } catch { /* gone meanwhile */ }
  }
  return left;
}

// ---------------------------------------------------------------------------------------------

let exitCode = 0;
let leftovers = [];
const plan = schedule();
try {
  const count = (name) => plan.filter((s) => s.name === name).length;
  say(`endurance: ${minutes} minute${minutes === 1 ? '' : 's'} of use, ${exe}; output in ${outDir}`);
  say(`schedule: ${count('stream')} streamed replies of ${STREAM_BYTES / 1000} kB, ${count('popup')} popup toggles, `
    + `${count('question')} questions handed off, ${count('capture')} captures of two regions, ${count('reopen')} reopenings of the `
    + `Computer window${opts['keep-conversation'] ? '' : ' (each with a new conversation)'}, ${count('reload')} reloads of the chat page`
    + `${count('reload') ? '' : ' (the first is due at minute 7)'}; growth measured from the median of minutes ${baseMinute(minutes)}-${baseMinute(minutes) + 4}`);
  say(`load before: ${load()}`);
  await setUp();
  t0 = performance.now();
  await Promise.all([runSteps(plan), sampleEachMinute()]);
  if (pendingReply) await pendingReply.catch(() => {});
  say(`load after: ${load()}`);
  if (opts['probe-end']) await probeWebMemory();
  leftovers = await quitAndLookForLeftovers();
} catch (err) {
  say(`endurance: ${err.stack ?? err.message}`);
  if (app) say(`last lines of the program's stderr:\n${app.stderr.slice(-30).join('\n')}`);
  exitCode = 1;
} finally {
  await app?.kill();
  await host?.stop();
  await service?.stop();
  rmSync(work, { recursive: true, force: true });
}

if (samples.length) {
  // The samples are the hour's work: they are written before anything that could fail on them.
  const save = (extra) => writeFileSync(join(outDir, 'samples.json'), JSON.stringify({ minutes, build,
    schedule: plan.map(({ at, name }) => ({ at, name })), samples, steps, streamsMs: streams, leftovers, ...extra }, null, 1));
  save({});
  try {
    const { lines, flags, figures } = growthReport(samples, minutes, leftovers);
    say('');
    for (const line of lines) say(line);
    const failed = steps.filter((s) => !s.ok);
    const byKind = [...new Set(steps.map((s) => s.name))].map((n) => {
      const all = steps.filter((s) => s.name === n);
      // A stream's step only sends the command; its time is the reply's, below.
      const ms = n === 'stream' ? [] : all.filter((s) => s.ok).map((s) => s.ms).sort((a, b) => a - b);
      return `${n} ${all.filter((s) => s.ok).length}/${all.length}${ms.length ? ` (median ${(ms[ms.length >> 1] / 1000).toFixed(1)} s)` : ''}`;
    });
    say(`steps done: ${byKind.join(', ')}`);
    if (streams.length) {
      const sorted = [...streams].sort((a, b) => a - b);
      say(`streamed replies: ${streams.length} whole on the page, from the command in ${(sorted[sorted.length >> 1] / 1000).toFixed(1)} s median, ${(sorted[sorted.length - 1] / 1000).toFixed(1)} s at worst`);
    }
    if (failed.length) flags.push(`${failed.length} steps failed (see the log above and samples.json)`);
    say(flags.length ? `FLAGGED:\n${flags.map((f) => `  - ${f}`).join('\n')}` : 'nothing flagged: memory within the goal, descriptors and threads flat, nothing left over');
    save({ growth: figures, flags });
    const plot = writePlot(outDir, samples, minutes, `${minutes} minute${minutes === 1 ? '' : 's'} of use, ${new Date().toISOString().slice(0, 16)}`);
    say(plot.png ? `plot: ${plot.png}` : `no plot: ${plot.why} (the samples are in ${join(outDir, 'samples.csv')})`);
    if (flags.length && exitCode === 0) exitCode = 2;
  } catch (err) {
    say(`endurance: no report (${err.stack ?? err.message}); the samples are in ${join(outDir, 'samples.json')}`);
    exitCode = 1;
  }
}
writeFileSync(join(outDir, 'report.txt'), `${printed.join('\n')}\n`);
process.exit(exitCode);
