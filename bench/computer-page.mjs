#!/usr/bin/env node
// The workspace page's two heavy paths, in Chromium under the page's real content-security policy:
//
//   node bench/computer-page.mjs [RUNS]
//
// Replay: re-attaching to a running agent whose log holds 3000 messages, from the moment the
// page asks for the log to the moment it asks the agent for its commands (the replay is over and
// the feed scrolled to its end), and on to the next drawn frame. Budget: 250 ms to the request.
// Streaming: 2000 deltas of a reply that grows to about 60 kB, each carrying the whole reply so
// far, sent as fast as the page takes them; the time until the last frame shows the final text.
// Medians over RUNS (default 5) fresh pages.
import { buildPages, launchChromium, openComputer, agentLog, removeDir } from '../tests/pages/harness.mjs';

const FOLDER = '/home/ada/project';
const runs = Number(process.argv[2] ?? 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Inside the page: marks the moments of interest on the bridge's record.
function timeCalls() {
  const record = window.__calls;
  record.push = function push(call) {
    call.at = performance.now();
    return Array.prototype.push.call(this, call);
  };
}

async function replayOnce(pages) {
  const log = agentLog(FOLDER, 3000);
  const page = await openComputer(pages, {
    answers: {
      computer_state: { value: { german: false, platform: 'linux', folders: [{ path: FOLDER, running: true, busy: false, waiting: false }], log: [] } },
      [`computer_state:${FOLDER}`]: { value: { german: false, platform: 'linux', folders: [], log } },
      computer_start: { value: false },
      computer_send: { value: null },
    },
  });
  await page.addInitScript(timeCalls);
  await page.reload();
  await page.waitForFunction(() => window.__calls.some((c) => c.command === 'computer_send'));
  const result = await page.evaluate(async () => {
    const asked = window.__calls.find((c) => c.command === 'computer_state' && c.args.folder !== null).at;
    const done = window.__calls.find((c) => c.command === 'computer_send').at;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return { replay: done - asked, drawn: performance.now() - asked };
  });
  await page.context().close();
  return result;
}

async function streamOnce(pages) {
  const page = await openComputer(pages, {
    answers: { computer_state: { value: { german: false, platform: 'linux', folders: [], log: [] } } },
  });
  await page.waitForSelector('#emptyH:not(:empty)');
  const ms = await page.evaluate(async () => {
    const words = 'The reply keeps growing with `code`, **bold** words and\n\n- list items\n';
    const start = performance.now();
    let text = '';
    for (let i = 0; i < 2000; i++) {
      text += words.slice(0, 30);
      if (i % 40 === 0) text += '\n\n';
      window.__amb({ type: 'delta', text });
      if (i % 50 === 0) await new Promise((r) => setTimeout(r, 0)); // let frames happen, as between real messages
    }
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - start;
  });
  await page.context().close();
  return ms;
}

const dir = await buildPages();
const browser = await launchChromium();
const pages = { dir, newPage: async (options) => (await browser.newContext(options)).newPage() };
try {
  const replays = [];
  const streams = [];
  for (let i = 0; i < runs; i++) {
    replays.push(await replayOnce(pages));
    streams.push(await streamOnce(pages));
  }
  const replay = median(replays.map((r) => r.replay));
  const drawn = median(replays.map((r) => r.drawn));
  console.log(`replay of 3000 messages: ${replay.toFixed(0)} ms to done (budget 250 ms), ${drawn.toFixed(0)} ms to the next frame`);
  console.log(`2000 growing deltas: ${median(streams).toFixed(0)} ms until the final text is drawn`);
} finally {
  await browser.close();
  await removeDir(dir);
}
