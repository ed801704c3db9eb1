// Reaching the workspace page of the Computer window from end-to-end tests: its bridge called as
// its own script would call it (through the test-only control channel), and the file and folder
// dialogs that such calls open, answered with real keys.
import { evalIn } from './control.mjs';
import { waitFor, sleep } from './wait.mjs';
import { activeWindow, key, type } from './x11.mjs';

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
