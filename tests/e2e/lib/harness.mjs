// What end-to-end tests of the real program import. Run them under scripts/with-desktop.sh:
//
//   scripts/with-desktop.sh node --test tests/e2e/
//
// Environment: AMBRISA_EXE (program to start, default build-test/ambrisa), AMBRISA_DEV_CERT_DIR
// (certificate of the stand-in service that the build trusts), AMBRISA_E2E_VERBOSE (echo the
// program's output as it comes), AMBRISA_E2E_KEEP (keep temporary homes).
import { test } from 'node:test';
import { startedApps } from './app.mjs';
import { runningServices } from './service.mjs';
import { screenshot } from './x11.mjs';
import { windowState } from './control.mjs';
import { waitFor } from './wait.mjs';
import { rectCenter } from '../../../tools/dev-service/layout.mjs';

export { tmpHome, homeEnv, recorderEnv, readOpened } from './home.mjs';
export { startService, freePort } from './service.mjs';
export { startApp } from './app.mjs';
export { webProcesses } from './processes.mjs';
export { control, windowState, evalIn } from './control.mjs';
export { waitFor, sleep } from './wait.mjs';
export { focusedWindow, focusedMain, focusedQuick, hiddenWindow, MAIN_TITLE, QUICK_TITLE } from './focus.mjs';
export { dropPicture } from './pictures.mjs';
export { key, clickAt, dragWithButton, type, activeWindow, activeWindowPid, activeWindowName, windowsOfPid, windowsNamed, windowInfo, screenshot } from './x11.mjs';
export { CHAT_LINKS, CHAT_PARTS, rectCenter } from '../../../tools/dev-service/layout.mjs';
export { startTwoMonitorDisplay, onTwoMonitors, paintKnownPixels, layoutPixels, rootPixels, listMonitors } from './monitors.mjs';

/**
 * The screen point at the centre of a chat-page block, given the main window's state from
 * windowState() (its x/y are the screen position of the page's viewport).
 */
export const screenPoint = (win, rect) => rectCenter(win.x, win.y, rect);

const TAIL = 200;

/**
 * node:test's test() for end-to-end cases. When the body fails it saves a screenshot named after
 * the test and prints the last lines of stderr of the programs it started or that still run, and
 * of the running services; apps started inside the body are stopped when it ends, pass or fail.
 * Same call forms as test(): e2eTest(name, fn) or e2eTest(name, options, fn).
 */
export function e2eTest(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  return test(name, options, async (t) => {
    const firstApp = startedApps.length;
    try {
      return await fn(t);
    } catch (err) {
      const report = [`--- e2e failure: ${name}`];
      try {
        report.push(`screenshot: ${await screenshot(name)}`);
      } catch (shotErr) {
        report.push(`no screenshot: ${shotErr.message}`);
      }
      for (const app of startedApps.filter((a, i) => i >= firstApp || a.running)) {
        const state = app.running ? 'running' : `exited ${JSON.stringify(await app.exited)}`;
        report.push(`stderr of ${app.exe} (pid ${app.pid}, ${state}), last ${TAIL} lines:`, ...app.stderr.slice(-TAIL));
      }
      for (const service of runningServices) {
        if (service.stderr.length) report.push(`stderr of the dev service on ${service.url}:`, ...service.stderr.slice(-TAIL));
      }
      process.stderr.write(`${report.join('\n')}\n`);
      throw err;
    } finally {
      await Promise.all(startedApps.slice(firstApp).map((app) => app.kill()));
    }
  });
}

/** Waits until the app's main window shows `path` of the service; resolves to its window state. */
export const waitForMainPath = (app, service, path, { timeout = 30000 } = {}) => {
  let url;
  return waitFor(async () => {
    const w = await windowState(app.controlSocket);
    url = w.url;
    return w.url === `${service.url}${path}` && w;
  }, { timeout, what: `main window on ${path}`, seen: () => ({ url }) });
};
