// Reaching the workspace page of the Computer window from end-to-end tests: its bridge called as
// its own script would call it (through the test-only control channel), and the file and folder
// dialogs that such calls open, answered with real keys.
import { existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './app.mjs';
import { evalIn, windowState } from './control.mjs';
import { focusedWindow } from './focus.mjs';
import { homeEnv, tmpHome } from './home.mjs';
import { waitFor, sleep } from './wait.mjs';
import { activeWindow, clickAt, key, type } from './x11.mjs';

export const COMPUTER_TITLE = 'Ambrisa Computer';

/** Evaluates `js` in the Computer window's page. */
export const inPage = (app, js) => evalIn(app.controlSocket, 'computer', js);

/** The workspace page loaded in the window, with the bridge and its hooks. */
export const pageReady = (app) => waitFor(() => inPage(app,
  "document.readyState === 'complete' && !!window.AmbrisaDesktop && typeof window.__amb === 'function'"),
{ what: 'the workspace page loaded' });

let calls = 0;
/**
 * Calls a command through the page's bridge and returns at once; answer() waits for the outcome,
 * { ok: true, value } or { ok: false, error }.
 */
export async function begin(app, command, args = {}) {
  const id = `c${++calls}`;
  await inPage(app, `(window.__answers ??= {}, window.AmbrisaDesktop.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
    .then((value) => { window.__answers.${id} = { ok: true, value }; },
          (e) => { window.__answers.${id} = { ok: false, error: String(e && e.message || e) }; }), true)`);
  return {
    answer: (timeout = 30000) => waitFor(() => inPage(app, `window.__answers.${id} ?? null`),
      { timeout, what: `the answer to ${command}` }),
  };
}

/** Calls a command through the page's bridge and waits for the outcome. */
export const invoke = async (app, command, args, timeout) => (await begin(app, command, args)).answer(timeout);

/**
 * Waits until a dialog of the program is in front of the Computer window, then types `location`
 * into it and accepts; with null, cancels it. A folder is accepted by its path with a closing "/".
 */
export async function answerDialog(app, location) {
  await waitFor(async () => {
    const active = await activeWindow();
    return active?.pid === app.pid && active.name !== COMPUTER_TITLE;
  }, { what: 'the dialog in front' });
  if (location === null) return key('Escape');
  // The dialog opens on its list of recent files, where a typed location selects nothing: the
  // home folder first, then the location and Return.
  await key('alt+Home');
  await sleep(300);
  await key('ctrl+l');
  await type(location);
  await sleep(300);
  await key('Return');
}

/** A home whose folder list holds one empty project folder, "my project"; answers both paths. */
export function homeWithProject() {
  const home = tmpHome();
  const project = join(realpathSync(home), 'my project');
  mkdirSync(project);
  const data = join(homeEnv(home).XDG_DATA_HOME, 'com.ambrisa.desktop');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'computer-folders.json'), JSON.stringify({ folders: [project] }, null, 2));
  return { home, project };
}

/** Messages the demo agent received, in order (it writes them to `record`). */
export function agentReceived(record) {
  if (!existsSync(record)) return [];
  return readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

/** The screen position of the centre of the first shown element matching `selector`. */
export async function screenCentre(app, selector) {
  const win = await windowState(app.controlSocket, 'computer');
  const rect = await waitFor(async () => {
    const json = await inPage(app, `(() => { const e = document.querySelector(${JSON.stringify(selector)});
      if (!e || !e.offsetParent) return ''; const r = e.getBoundingClientRect(); return JSON.stringify([r.x, r.y, r.width, r.height]); })()`);
    return json && JSON.parse(json);
  }, { what: `${selector} on screen` });
  return [win.x + rect[0] + rect[2] / 2, win.y + rect[1] + rect[3] / 2];
}

/** Clicks the More menu's entry labelled `label`. */
export async function moreMenu(app, label) {
  await clickAt(...(await screenCentre(app, '#more')));
  const index = await waitFor(() => inPage(app,
    `[...document.querySelectorAll('#menu .item')].findIndex((b) => b.textContent === ${JSON.stringify(label)}) + 1`),
  { what: `"${label}" in the More menu` });
  await clickAt(...(await screenCentre(app, `#menu .item:nth-of-type(${index})`)));
}

/**
 * The program with the Computer window opened by a link and in front, the project folder listed
 * but not opened. `env` adds to the demo agent's switches (AMBRISA_DEMO_DELAY_MS is 0 unless
 * given); `prepare(home, project)`, when given, furnishes the home first and answers more of the
 * environment. Answers { app, home, project, record }.
 */
export async function openComputerWindow({ env = {}, prepare } = {}) {
  const { home, project } = homeWithProject();
  if (prepare) env = { ...env, ...prepare(home, project) };
  // In the agent's own state folder, where a confined agent may write.
  const record = join(home, '.local', 'state', 'ambrisa', 'agent-received.jsonl');
  const app = startApp({
    home,
    args: ['--hidden'],
    env: { AMBRISA_DEMO_SIGNED_IN: '1', AMBRISA_DEMO_DELAY_MS: '0', AMBRISA_DEMO_RECORD: record, ...env },
  });
  await windowState(app.controlSocket, 'main');
  const second = startApp({ home, args: ['ambrisa://computer'] });
  if ((await second.exited).code !== 0) throw new Error('the second start failed');
  await focusedWindow(app, 'computer', COMPUTER_TITLE);
  return { app, home, project, record };
}

/**
 * As openComputerWindow, and the project folder opened by a click, its demo agent signed in and
 * ready, the composer focused.
 */
export async function openWorkspace(options) {
  const { app, home, project, record } = await openComputerWindow(options);
  await clickAt(...(await screenCentre(app, '#folders .open')));
  await waitFor(() => inPage(app, "!!document.querySelector('.welcome') && document.activeElement.id === 'q'"),
    { what: 'the signed-in agent ready, the composer focused' });
  return { app, home, project, record };
}

/**
 * Agent processes and what they started, as "pid command line": those whose environment has the
 * program's AMBRISA_DESKTOP and names `home` as HOME. (The web views' own processes may linger a
 * moment after the program; they are not agents.)
 */
export function agentsOf(home) {
  const wanted = [`HOME=${home}`, 'AMBRISA_DESKTOP=1'];
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      const environment = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (wanted.every((entry) => environment.includes(entry)))
        found.push(`${pid} ${readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim()}`);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

