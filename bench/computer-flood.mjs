#!/usr/bin/env node
// A flood of streamed reply through the real program: an agent writes 1 GB of "delta" messages
// (each the whole reply so far, as agents stream) as fast as the desktop reads them, while the
// desktop's UI thread is held busy, and the program's resident memory is watched. Run it through
// bench/computer-flood.sh, which builds the program and sets up the private desktop.
//
// The UI thread is held the way a real session holds it: the page sends the agent a message of
// 1 MiB while the agent does not read (bench/flood-agent.cjs waits for its first byte, then
// floods), so the desktop's write to the agent's input waits on the UI thread for as long as the
// flood lasts. Figures:
//   held      how long the UI thread was held (a control-channel ping sent once the agent has
//             seen the first byte of that message is answered only when it is free again)
//   rss peak  the largest resident set of the program's own process from the reply's start to
//             the final reply on screen: the kernel's high-water mark (VmHWM), reset to the
//             resident set of the moment just before the prompt (clear_refs), so that no peak
//             between two samples escapes it. The sampled largest, every 50 ms, is printed
//             beside it with its split into anonymous memory (the program's own), pages of
//             mapped files (mostly the libraries' code, shared with the web processes) and
//             shared memory
//   shown     from the start to the final reply (64 KiB, its closing mark) drawn in the page
//   growth    the peak above the resident set just before the flood
// Goal: the peak (the high-water mark) stays under 150 MiB and the page shows the final reply.
//
// Options: --build DIR (default build-wsbench), --bytes N (default 1e9).
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { startApp } from '../tests/e2e/lib/app.mjs';
import { control, evalIn, windowState } from '../tests/e2e/lib/control.mjs';
import { focusedWindow } from '../tests/e2e/lib/focus.mjs';
import { sleep, waitFor } from '../tests/e2e/lib/wait.mjs';
import { COMPUTER_TITLE, homeWithProject, inPage, invoke, pageReady } from '../tests/e2e/lib/workspace.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: opts } = parseArgs({
  options: {
    build: { type: 'string', default: 'build-wsbench' },
    bytes: { type: 'string', default: '1e9' },
  },
});
const GOAL_MIB = 150;
// More than the pipe takes, so the write waits; small, since the program holds a few copies of
// it (the page's call, its arguments, the line written) for as long as the write lasts.
const HOLD_BYTES = 1024 * 1024;
const load = () => loadavg().map((n) => n.toFixed(2)).join(' ');
const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;

// The program beside an agent of its own: it starts resources/cli/ambrisa.js beside itself.
const program = mkdtempSync(join(tmpdir(), 'ambrisa-flood-'));
const exe = join(program, 'ambrisa');
copyFileSync(resolve(repo, opts.build, 'ambrisa'), exe);
mkdirSync(join(program, 'resources', 'cli'), { recursive: true });
copyFileSync(join(repo, 'bench', 'flood-agent.cjs'), join(program, 'resources', 'cli', 'ambrisa.js'));
writeFileSync(join(program, 'resources', 'cli', 'package.json'), '{ "type": "commonjs" }\n');

const { home, project } = homeWithProject();
const holding = join(home, 'holding');
const status = (pid) => {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => {
    const found = new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text);
    if (!found) throw new Error(`the program has ended; its last words:\n${app?.stderr.slice(-20).join('\n')}`);
    return Number(found[1]);
  };
  return { rss: kb('VmRSS'), hwm: kb('VmHWM'), anon: kb('RssAnon'), file: kb('RssFile'), shmem: kb('RssShmem') };
};

let app;
try {
  console.log(`flood of ${Number(opts.bytes) / 1e9} GB of deltas, load before ${load()}`);
  app = startApp({ exe, home, args: ['--hidden'], env: { AMBRISA_FLOOD_BYTES: String(Number(opts.bytes)), AMBRISA_FLOOD_HOLDING: holding } });
  await windowState(app.controlSocket, 'main', { timeout: 30000 });
  const opener = startApp({ exe, home, args: ['ambrisa://computer'] });
  await opener.exited;
  await focusedWindow(app, 'computer', COMPUTER_TITLE);
  await pageReady(app);
  const page = (js) => inPage(app, js);
  const row = `[...document.querySelectorAll('#folders .folder')].find((r) => r.title === ${JSON.stringify(project)})`;
  await waitFor(() => page(`!!${row}`), { timeout: 30000, what: 'the folder in the list' });
  await page(`(${row}.querySelector('.open').click(), true)`);
  await waitFor(() => page(`!document.getElementById('chat').hidden`), { timeout: 30000, what: 'the chat view' });
  const before = status(app.pid);
  const parts = (st) => `anonymous ${mib(st.anon)}, files ${mib(st.file)}, shared memory ${mib(st.shmem)}`;
  console.log(`  program before: rss ${mib(before.rss)} (${parts(before)})`);

  const mark = `END-OF-REPLY-${process.pid}`;
  const folder = JSON.stringify(project);
  // From here the high-water mark counts: "5" sets it to the resident set of now.
  writeFileSync(`/proc/${app.pid}/clear_refs`, '5');
  const asked = await invoke(app, 'computer_send', { folder: project, msg: { type: 'prompt', text: `flood ${mark}` } });
  if (!asked.ok) throw new Error(`the prompt was refused: ${asked.error}`);
  await sleep(300);
  let peak = before.rss;
  let atPeak = before;
  let died;
  const sampler = setInterval(() => {
    try {
      const now = status(app.pid);
      if (now.rss > peak) [peak, atPeak] = [now.rss, now];
    } catch (err) { died = err; }
  }, 50);
  const t0 = performance.now();
  // The hold: the page asks, the UI thread writes, the agent does not read until it is done.
  // The evaluation's own answer needs the UI thread too, so it comes only once the hold is over.
  const hold = evalIn(app.controlSocket, 'computer',
    `(window.AmbrisaDesktop.invoke('computer_send', { folder: ${folder}, msg: { type: 'noop', pad: 'x'.repeat(${HOLD_BYTES}) } }), true)`,
    { timeout: 1800000 });
  // The ping goes out once the agent has seen the first byte of that message, so the UI thread
  // is inside the write by then.
  await waitFor(() => existsSync(holding), { timeout: 60000, what: 'the UI thread writing to the agent' });
  await control(app.controlSocket, { op: 'ping' }, { timeout: 1800000 });
  const held = performance.now() - t0;
  await hold;
  const shown = async () => {
    for (;;) {
      const text = await page(`(() => { const r = [...document.querySelectorAll('#items .reply')].pop(); return r ? r.textContent : ''; })()`);
      if (died) throw died;
      if (text.includes(mark)) return { at: performance.now(), chars: text.length };
      if (performance.now() - t0 > held + 120000) throw new Error('the final reply never showed');
      await sleep(100);
    }
  };
  const reply = await shown();
  clearInterval(sampler);
  const after = status(app.pid);
  if (after.rss > peak) [peak, atPeak] = [after.rss, after];
  console.log(`  held      ${(held / 1000).toFixed(1)} s (UI thread busy writing to the agent)`);
  console.log(`  shown     ${((reply.at - t0) / 1000).toFixed(1)} s, final reply of ${reply.chars} characters in the page`);
  console.log(`  rss peak  ${mib(after.hwm)} high-water mark, ${mib(peak)} sampled; after ${mib(after.rss)} (${parts(after)})`);
  console.log(`  at peak   ${parts(atPeak)} (the largest sample)`);
  console.log(`  growth    ${mib(after.hwm - before.rss)} above the ${mib(before.rss)} the program held before the flood`);
  const ok = after.hwm < GOAL_MIB * 1024;
  console.log(`  goal      under ${GOAL_MIB} MiB: ${ok ? 'met' : 'MISSED'}; load after ${load()}`);
  process.exitCode = ok ? 0 : 1;
} finally {
  await app?.kill();
  rmSync(program, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
}
