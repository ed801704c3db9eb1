#!/usr/bin/env node
// The Computer window's page figures in the real program's WebKitGTK window, with the demo agent
// as the agent and the desktop's own relay carrying every message. Run it through
// bench/computer-window.sh, which builds the program and sets up the private desktop.
//
//   replay   switching to a folder whose running agent has logged 3000 messages: from the moment
//            the computer_state answer reaches the page (its JSON about to be parsed) to the end
//            of the first frame after the replay (the page asks for the agent's commands when the
//            replay is over; a frame callback, then a zero-delay timer set in it, which runs once
//            that frame's main-thread work is done). The first replay in a freshly loaded page (cold)
//            and later ones (warm) apart. Goal: 250 ms.
//   stream   a reply growing to about 20 kB of markdown with code blocks, 1000 deltas each
//            carrying the whole reply so far, written by the agent as fast as the desktop reads
//            them (flood) and about every 8 ms (paced):
//              redraw   the page's frame callback that draws the reply, timed around it (the
//                       markdown drawn and the layout that its scrolling forces)
//              frame    from that callback to a zero-delay timer set in it: the rest of that
//                       frame, and any of the desktop's scripts that WebKit ran before the timer
//              longest  the longest single task of the page's thread, bounded from above from
//                       what the page was seen doing (see longestTask)
//              timer    the longest wait of a chained zero-delay timer (see probeScript): how
//                       long timers and frames waited, several tasks in a row at times
//              hooks    the longest run of hook calls in one of the desktop's scripts
//              total    first delta at the page hook to the frame after the final message
//            Goal: no task over 50 ms.
//   first    the paced reply as the first one the window draws after the program started, in a
//            folder with no conversation yet: the fonts of bold, italic and code are laid out for
//            the first time then (the same figures as stream)
//   popup    "@" and a letter typed with real key presses into the composer, the demo agent
//            answering from a project folder of 10000 files: from the letter's key event to the
//            first frame that shows the popup with the agent's answer (120 ms of it is the page's
//            deliberate wait before it asks). The first query after the agent's 5 s file-list
//            cache has run out (the agent walks the folder) and later ones apart.
//
// Options: --build DIR (default build-wsbench), --runs N (default 5), --only replay,stream,popup,first,
// --json FILE (every sample).
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, promisify } from 'node:util';
import { startApp } from '../tests/e2e/lib/app.mjs';
import { windowState } from '../tests/e2e/lib/control.mjs';
import { focusedWindow } from '../tests/e2e/lib/focus.mjs';
import { homeEnv, tmpHome } from '../tests/e2e/lib/home.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/wait.mjs';
import { COMPUTER_TITLE, inPage, invoke, pageReady } from '../tests/e2e/lib/workspace.mjs';
import { clickAt, key } from '../tests/e2e/lib/x11.mjs';
import { sessionFeed, streamFeed, toLines } from './computer-window-feeds.mjs';

const run = promisify(execFile);
const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: opts } = parseArgs({
  options: {
    build: { type: 'string', default: 'build-wsbench' },
    runs: { type: 'string', default: '5' },
    only: { type: 'string', default: 'replay,stream,popup,first' },
    json: { type: 'string' },
  },
});
const runs = Number(opts.runs);
const only = new Set(opts.only.split(','));
const exe = resolve(repo, opts.build, 'ambrisa');

const LOG_SIZE = 3000; // what the desktop keeps of an agent's messages
const PROJECT_FILES = 10000;
const STREAM_DELTAS = 1000;
const STREAM_BYTES = 19000; // the reply's markdown comes out at about 19 kB
const PACED_GAP_MS = 8;

const load = () => loadavg().map((n) => n.toFixed(2)).join(' ');
const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sorted(values)[Math.floor(values.length / 2)];
const pct = (values, p) => sorted(values)[Math.min(values.length - 1, Math.floor(values.length * p))];
const max = (values) => Math.max(...values);
const ms = (n) => `${n.toFixed(1)} ms`;
const samples = {};

// ---------------------------------------------------------------------------------------------
// Folders and feeds

const work = mkdtempSync(join(tmpdir(), 'computer-window-'));
const home = tmpHome();
const big = join(home, 'big project'); // the long session and the 10000 files
const small = join(home, 'small project'); // the folder switched to between replays
const feeds = join(work, 'feeds');

function makeProject() {
  const kinds = ['widget', 'service', 'handler', 'parser', 'model', 'client', 'store', 'view', 'router', 'mapper'];
  const exts = ['js', 'ts', 'json', 'md', 'css'];
  for (let p = 0; p < 100; p++) {
    const dir = join(big, 'packages', `pkg-${String(p).padStart(2, '0')}`, p % 2 ? 'src' : 'lib');
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < PROJECT_FILES / 100; f++) {
      writeFileSync(join(dir, `${kinds[(p + f) % kinds.length]}-${f}.${exts[f % exts.length]}`), `// file ${p}/${f}\n`);
    }
  }
  mkdirSync(small);
  const listFile = join(homeEnv(home).XDG_DATA_HOME, 'com.ambrisa.desktop', 'computer-folders.json');
  mkdirSync(dirname(listFile), { recursive: true });
  // The small folder first: a page that starts up opens it, so the big one's replay is measured.
  writeFileSync(listFile, JSON.stringify({ folders: [small, big] }, null, 2));
}

let streamReply = '';
function writeFeeds() {
  mkdirSync(feeds);
  // The agent's own start-up (ready, settings, presets, commands) and the desktop's "started" come
  // first in the log; the session fills it (see sessionMessages).
  writeFileSync(join(feeds, 'session.jsonl'), toLines(sessionFeed(sessionMessages())));
  const flood = streamFeed(STREAM_DELTAS, STREAM_BYTES, 0);
  streamReply = flood.reply;
  writeFileSync(join(feeds, 'flood.jsonl'), toLines(flood.feed));
  writeFileSync(join(feeds, 'paced.jsonl'), toLines(streamFeed(STREAM_DELTAS, STREAM_BYTES, PACED_GAP_MS).feed));
}

// ---------------------------------------------------------------------------------------------
// In the page

// Marks the moments the figures need without touching the page's modules: the bridge parses
// every answer with JSON.parse and turns every call's arguments into JSON.stringify, the desktop
// calls window.__amb, and the page draws growing blocks from requestAnimationFrame callbacks.
const HOOKS = `(() => {
  if (window.__wb) return true;
  const now = () => performance.now();
  const wb = window.__wb = { replay: null, stream: null, popup: null };
  const raf = window.requestAnimationFrame.bind(window);
  // After the frame that is being prepared: its callbacks, then a zero-delay timer set in one of
  // them, which runs once that frame's style, layout and painting work on this thread is done.
  // (Not a MessageChannel: WebKit carries port messages through another process, late at times.)
  wb.afterFrame = (done) => raf(() => setTimeout(() => done(now()), 0));
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const r = wb.replay;
    if (!r || typeof text !== 'string' || text.length < 100000) return parse.call(this, text, reviver);
    const at = now();
    const value = parse.call(this, text, reviver);
    if (Array.isArray(value?.log) && !r.arrived) r.arrived = { at, parsed: now(), bytes: text.length, log: value.log.length };
    return value;
  };
  const stringify = JSON.stringify;
  JSON.stringify = function (value, ...rest) {
    const type = value?.msg?.type;
    if (wb.replay && !wb.replay.asked && value && Object.keys(value).join() === 'folder' && value.folder === wb.replay.folder) wb.replay.asked = now();
    if (wb.replay?.arrived && type === 'commands' && !wb.replay.done) {
      const r = wb.replay;
      r.done = now();
      wb.afterFrame((t) => { r.drawn = t; r.items = document.getElementById('items').childElementCount; });
    }
    if (wb.popup && type === 'files') wb.popup.asked.push({ at: now(), query: value.msg.query });
    return stringify.call(this, value, ...rest);
  };
  const hook = window.__amb;
  window.__amb = function (msg, folder) {
    const s = wb.stream;
    if (wb.popup && msg?.type === 'files') wb.popup.answered.push({ at: now(), count: msg.items?.length });
    if (!s) return hook(msg, folder);
    const start = now();
    if (s.batchStart === null) {
      s.batchStart = start;
      s.batchCalls = 0;
      s.batchChars = 0;
      // Runs once the desktop's script, a batch of hook calls, has finished.
      queueMicrotask(() => { s.batches.push({ at: s.batchStart, ms: now() - s.batchStart, calls: s.batchCalls, chars: s.batchChars }); s.batchStart = null; });
    }
    s.batchCalls++;
    s.batchChars += typeof msg?.text === 'string' ? msg.text.length : 0;
    if (msg?.type === 'delta' && s.first === null) s.first = start;
    const result = hook(msg, folder);
    if (msg?.type === 'message') { s.final = now(); wb.afterFrame((t) => { s.drawn = t; }); }
    return result;
  };
  window.requestAnimationFrame = (callback) => raf((time) => {
    const s = wb.stream;
    if (!s) return callback(time);
    const start = now();
    callback(time);
    s.redraws.push({ at: start, ms: now() - start });
    setTimeout(() => s.frames.push({ at: start, ms: now() - start }), 0);
  });
  const pop = document.getElementById('pop');
  document.addEventListener('keydown', (e) => {
    if (wb.popup) wb.popup.keys.push({ key: e.key, at: now(), epoch: performance.timeOrigin + now() });
  }, true);
  new MutationObserver(() => {
    const p = wb.popup;
    if (!p || pop.hidden || pop.childElementCount === 0) return;
    const shown = { at: now(), rows: pop.childElementCount, first: pop.firstElementChild.textContent };
    p.shown.push(shown);
    wb.afterFrame((t) => { shown.drawn = t; });
  }).observe(pop, { childList: true, attributes: true });
  return true;
})()`;

// WebKitGTK has no long-task observer. A zero-delay timer that sets itself again runs whenever
// the page's thread gets to its timers; WebKit holds chained timers back to about 4 ms apart.
// Whatever the thread did between two runs of the probe lies inside the gap between them, so the
// longest gap bounds the longest task from above; but WebKit runs every script the desktop has
// queued before a due timer, so a gap can hold many tasks (longestTask splits them).
const probeScript = `(() => {
  const p = window.__wb.probe = { ticks: [performance.now()], on: true };
  const tick = () => {
    p.ticks.push(performance.now());
    if (p.on) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  return true;
})()`;

// ---------------------------------------------------------------------------------------------
// The program

const env = {
  AMBRISA_DEMO_SIGNED_IN: '1',
  AMBRISA_DEMO_DELAY_MS: '0',
  AMBRISA_DEMO_FEED_DIR: feeds,
};
let app;

const page = (js) => inPage(app, js);
const rowOf = (path) => `[...document.querySelectorAll('#folders .folder')].find((r) => r.title === ${JSON.stringify(path)}).querySelector('.open')`;
// The chat view of `path`, its agent ready.
const chatShown = (path) => waitFor(() => page(`(() => {
  const current = document.querySelector('#folders .folder.current');
  return !!current && current.title === ${JSON.stringify(path)} && !document.getElementById('chat').hidden;
})()`), { timeout: 30000, what: `the chat view of ${path}` });
const logOf = async (path) => (await invoke(app, 'computer_state', { folder: path })).value.log;

async function openFolder(path) {
  await page(`(${rowOf(path)}.click(), true)`);
  await chatShown(path);
}

async function start() {
  app = startApp({ exe, home, args: ['--hidden'], env });
  await windowState(app.controlSocket, 'main', { timeout: 30000 });
  const opener = startApp({ exe, home, args: ['ambrisa://computer'] });
  await opener.exited;
  await focusedWindow(app, 'computer', COMPUTER_TITLE);
  await pageReady(app);
  await page(HOOKS);
}

async function reloadPage() {
  await page('(location.reload(), true)');
  await sleep(300);
  await pageReady(app);
  await chatShown(small); // the page opens the first running folder of the list by itself
  await page(HOOKS);
}

// ---------------------------------------------------------------------------------------------
// Figures

// Every replay adds one message to the log (the agent's answer to the page's "commands"), and the
// log keeps only its newest LOG_SIZE: the session leaves room for them, so that the replayed logs
// still begin with the agent's start and hold LOG_SIZE - replays to LOG_SIZE - 1 messages.
const replays = () => 3 * runs;
const sessionMessages = () => LOG_SIZE - 5 - replays();

async function fillBigLog() {
  await openFolder(big);
  const fed = sessionFeed(sessionMessages()).filter((m) => m.type !== 'delta');
  const last = fed[fed.length - 1];
  const t0 = performance.now();
  await invoke(app, 'computer_send', { folder: big, msg: { type: 'command', text: '/feed session' } });
  await waitFor(async () => {
    const log = await logOf(big);
    const end = log[log.length - 1];
    return log.length === LOG_SIZE - replays() && end.type === last.type && end.id === last.id && end.text === last.text;
  }, { timeout: 120000, interval: 500, what: 'the session in the desktop\'s log' });
  const log = await logOf(big);
  console.log(`  log: ${log.length} messages, first "${log[0].type}", ${(JSON.stringify(log).length / 1e6).toFixed(2)} MB; `
    + `the live feed of them took ${((performance.now() - t0) / 1000).toFixed(1)} s`);
}

async function replayOnce() {
  await page(`(window.__wb.replay = { folder: ${JSON.stringify(big)} }, ${rowOf(big)}.click(), true)`);
  const r = await waitFor(() => page('window.__wb.replay.drawn ? window.__wb.replay : null'), { timeout: 30000, what: 'the replay drawn' });
  await page('(window.__wb.replay = null, true)');
  const shown = await page(`!document.getElementById('chat').hidden && document.querySelectorAll('#items .reply').length`);
  if (!shown) throw new Error('the replay left no conversation on screen');
  return {
    host: r.arrived.at - r.asked, parse: r.arrived.parsed - r.arrived.at, replay: r.done - r.arrived.at,
    drawn: r.drawn - r.arrived.at, bytes: r.arrived.bytes, log: r.arrived.log, items: r.items,
  };
}

async function replayFigures() {
  console.log(`replay (load ${load()})`);
  await fillBigLog();
  await openFolder(small);
  const cold = [];
  const warm = [];
  for (let i = 0; i < runs; i++) {
    await reloadPage();
    cold.push(await replayOnce());
    for (let j = 0; j < 2; j++) {
      await openFolder(small);
      warm.push(await replayOnce());
    }
    await openFolder(small);
  }
  samples.replay = { cold, warm };
  const r = cold[0];
  console.log(`  answer: ${(r.bytes / 1e6).toFixed(2)} MB, ${r.log} messages; ${r.items} blocks in the feed after the replay`);
  for (const [name, list] of [['cold', cold], ['warm', warm]]) {
    const line = (key) => `${ms(median(list.map((x) => x[key])))} (worst ${ms(max(list.map((x) => x[key])))})`;
    console.log(`  ${name} (${list.length}): answer to frame drawn ${line('drawn')} [goal 250 ms]; `
      + `to replay done ${line('replay')}, of it JSON parse ${line('parse')}; the desktop's answer took ${line('host')}`);
  }
}

async function streamOnce(feed, folder = big) {
  await page(`(window.__wb.stream = { first: null, final: null, drawn: null, batchStart: null, batchCalls: 0, batches: [], redraws: [], frames: [] }, ${probeScript})`);
  await invoke(app, 'computer_send', { folder, msg: { type: 'command', text: `/feed ${feed}` } });
  const s = await waitFor(() => page('window.__wb.stream.drawn ? window.__wb.stream : null'), { timeout: 120000, interval: 250, what: 'the streamed reply drawn' });
  await sleep(100);
  const probe = await page('(window.__wb.probe.on = false, window.__wb.probe)');
  const text = await page(`[...document.querySelectorAll('#items .reply')].pop().querySelector('.md').textContent.length`);
  const blocks = await page(`[...document.querySelectorAll('#items .reply')].pop().querySelectorAll('.codeblock').length`);
  await page('(window.__wb.stream = null, true)');
  const fences = streamReply.split('```').length - 1;
  if (blocks !== fences / 2) throw new Error(`the reply shows ${blocks} code blocks, not ${fences / 2}`);
  // The probe's gaps while the reply streamed, and what ran inside the longest one.
  const ticks = probe.ticks.filter((t) => t <= s.drawn + 20);
  let longest = { ms: 0, from: 0, to: 0 };
  for (let i = 1; i < ticks.length; i++) {
    const gap = ticks[i] - ticks[i - 1];
    if (gap > longest.ms) longest = { ms: gap, from: ticks[i - 1], to: ticks[i] };
  }
  const inside = (x) => x.at >= longest.from && x.at <= longest.to;
  longest.batches = s.batches.filter(inside).length;
  longest.frames = s.frames.filter(inside).map((f) => f.ms);
  return {
    total: s.drawn - s.first, redraws: s.redraws.map((r) => r.ms), frames: s.frames.map((f) => f.ms),
    longest: longest.ms, longestInside: longest, task: longestTask(s, ticks),
    batchMax: max(s.batches.map((b) => b.ms)), batchCallsMax: max(s.batches.map((b) => b.calls)), batches: s.batches.length,
    text, blocks,
  };
}

// A tighter bound of the longest single task than the probe's gaps, which can hold several tasks
// in a row (WebKit runs the desktop's queued scripts before a due timer). Each moment the page's
// own code was seen running (probe ticks, the desktop's scripts calling the hook, frame callbacks,
// timers set in frame callbacks) ends every task before it; so a task lasts at most from the last
// such moment before it to the end of its own code: for a script, the time before its first hook
// call (its delivery, parsing and compiling) and its calls; for a frame, likewise.
function longestTask(s, ticks) {
  const spans = [
    ...ticks.map((at) => ({ at, end: at, what: 'before a probe tick' })),
    ...s.batches.map((b) => ({ at: b.at, end: b.at + b.ms, what: `a script of ${b.calls} messages (${(b.chars / 1000).toFixed(0)} kB of text)` })),
    ...s.redraws.map((r) => ({ at: r.at, end: r.at + r.ms, what: `a frame whose callback took ${ms(r.ms)}` })),
    ...s.frames.map((f) => ({ at: f.at + f.ms, end: f.at + f.ms, what: 'the rest of a frame, to the timer set in it' })),
  ].sort((a, b) => a.at - b.at || a.end - b.end);
  let best = { ms: 0, what: '' };
  let seen = spans[0].end;
  for (const span of spans.slice(1)) {
    const length = span.end - seen;
    if (length > best.ms) best = { ms: length, what: span.what };
    seen = Math.max(seen, span.end);
  }
  return best;
}

function printStream(name, how, list) {
  const redraws = list.flatMap((x) => x.redraws);
  const frames = list.flatMap((x) => x.frames);
  const worst = (key) => max(list.map((x) => x[key]));
  console.log(`  ${name} (${list.length} runs, ${how}):`);
  console.log(`    redraw   median ${ms(median(redraws))}, p95 ${ms(pct(redraws, 0.95))}, max ${ms(max(redraws))} (${redraws.length} redraws)`);
  console.log(`    frame    median ${ms(median(frames))}, p95 ${ms(pct(frames, 0.95))}, max ${ms(max(frames))}`);
  const longest = (run) => `${ms(run.task.ms)}, ${run.task.what}`;
  console.log(`    longest  task at most: per run ${list.map((x) => ms(x.task.ms)).join(', ')}; the worst ${longest(list.reduce((a, b) => (b.task.ms > a.task.ms ? b : a)))} [goal 50 ms]`);
  const waited = list.reduce((a, b) => (b.longest > a.longest ? b : a)).longestInside;
  console.log(`    timer    longest wait of a zero-delay timer: per run ${list.map((x) => ms(x.longest)).join(', ')}; the worst held `
    + `${waited.batches} of the desktop's scripts and ${waited.frames.length} frame(s) (${waited.frames.map(ms).join(', ')})`);
  console.log(`    hooks    longest batch of hook calls ${ms(worst('batchMax'))} (up to ${worst('batchCallsMax')} deltas in one of ${median(list.map((x) => x.batches))} batches)`);
  console.log(`    total    median ${ms(median(list.map((x) => x.total)))}, worst ${ms(worst('total'))}`);
}

async function streamFigures() {
  console.log(`stream (load ${load()}): ${STREAM_DELTAS} deltas to a reply of ${(streamReply.length / 1000).toFixed(1)} kB with ${(streamReply.split('```').length - 1) / 2} code blocks`);
  await openFolder(big);
  samples.stream = {};
  for (const [feed, how] of [['flood', 'as fast as the desktop reads'], ['paced', `a delta every ${PACED_GAP_MS} ms`]]) {
    const list = [];
    for (let i = 0; i < runs; i++) list.push(await streamOnce(feed));
    samples.stream[feed] = list;
    printStream(feed, how, list);
  }
}

// The first reply the window draws after the program started: the web process has laid out no
// bold, italic or monospace text yet (a page reloaded in the same process would have).
async function firstReplyFigures() {
  console.log(`first reply (load ${load()}): the program started anew for each run`);
  const list = [];
  for (let i = 0; i < runs; i++) {
    await app.kill();
    await start();
    await openFolder(small);
    list.push(await streamOnce('paced', small));
  }
  samples.first = list;
  printStream('first', `the same reply, a delta every ${PACED_GAP_MS} ms`, list);
}

const LETTERS = ['w', 's', 'h', 'p', 'm', 'c', 'v', 'r', 'l', 'j', 't'];

async function popupOnce(letter) {
  await page('(window.__wb.popup = { keys: [], asked: [], answered: [], shown: [] }, true)');
  // A quick typist: with 60 ms between the keys, the page's 120 ms wait lets only the letter's
  // query go out.
  const typed = performance.timeOrigin + performance.now();
  await run('xdotool', ['key', '--delay', '60', 'at', letter]);
  const p = await waitFor(() => page(`(() => { const p = window.__wb.popup;
    const q = p.asked.find((a) => a.query === ${JSON.stringify(letter)});
    const shown = q && p.shown.find((s) => s.at > q.at && s.drawn);
    return shown ? p : null; })()`), { timeout: 20000, what: 'the popup drawn' });
  await page('(window.__wb.popup = null, true)');
  await key('Escape', 'ctrl+a', 'BackSpace');
  const press = p.keys.find((k) => k.key === letter);
  const asked = p.asked.find((a) => a.query === letter);
  const answered = p.answered.find((a) => a.at > asked.at);
  const shown = p.shown.find((s) => s.at > answered.at);
  if (!shown.first.startsWith('@') || !shown.first.toLowerCase().includes(letter)) throw new Error(`popup shows ${shown.first}`);
  // WebKit stamps a key event when its web process makes it, so the page's handler is the key's
  // moment here; the way there from X is measured from xdotool's start to the "@" on the wall clock.
  return {
    drawn: shown.drawn - press.at, wait: asked.at - press.at, agent: answered.at - asked.at,
    draw: shown.drawn - answered.at, rows: shown.rows, input: p.keys.find((k) => k.key === '@').epoch - typed,
  };
}

async function popupFigures() {
  console.log(`popup (load ${load()}): "@" and a letter in the composer, ${PROJECT_FILES} files in the folder`);
  await openFolder(big);
  const win = await windowState(app.controlSocket, 'computer');
  const box = await page(`(() => { const r = document.getElementById('q').getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; })()`);
  await clickAt(win.x + box.x + box.w / 2, win.y + box.y + box.h / 2);
  await waitFor(() => page(`document.activeElement === document.getElementById('q')`), { what: 'the composer focused' });
  const walk = [];
  const cached = [];
  for (let i = 0; i < runs; i++) {
    await sleep(5500); // the agent's file list is older than it keeps it
    walk.push(await popupOnce(LETTERS[(2 * i) % LETTERS.length]));
    await sleep(400);
    cached.push(await popupOnce(LETTERS[(2 * i + 1) % LETTERS.length]));
  }
  samples.popup = { walk, cached };
  const input = walk.concat(cached).map((x) => x.input);
  console.log(`  xdotool started to the page's key event: ${ms(median(input))} (worst ${ms(max(input))}), the way of a key press there at most`);
  for (const [name, list] of [['folder walked', walk], ['list cached', cached]]) {
    const line = (k) => `${ms(median(list.map((x) => x[k])))} (worst ${ms(max(list.map((x) => x[k])))})`;
    console.log(`  ${name} (${list.length}): key event to popup drawn ${line('drawn')}; of it `
      + `the page's wait ${line('wait')}, agent's answer through the desktop ${line('agent')}, answer to drawn ${line('draw')}; ${list[0].rows} rows`);
  }
}

// ---------------------------------------------------------------------------------------------

console.log(`load before: ${load()}; ${exe}`);
try {
  makeProject();
  writeFeeds();
  await start();
  if (only.has('replay')) await replayFigures();
  if (only.has('stream')) await streamFigures();
  if (only.has('popup')) await popupFigures();
  if (only.has('first')) await firstReplyFigures();
  if (opts.json) writeFileSync(opts.json, JSON.stringify(samples, null, 1));
} finally {
  await app?.kill();
  rmSync(work, { recursive: true, force: true });
  console.log(`load after: ${load()}`);
}
