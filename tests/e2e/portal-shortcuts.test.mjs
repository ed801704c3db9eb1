// The global shortcuts of a Wayland session through Debian's real desktop portal frontend on the
// test's session bus, with our backend behind it (fixtures/portal). The program believes it runs
// in a Wayland session (XDG_SESSION_TYPE), so it asks the portal instead of grabbing keys.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { after, before } from 'node:test';
import { isDeepStrictEqual, promisify } from 'node:util';
import {
  e2eTest, evalIn, waitForMainPath, startApp, startService, tmpHome, waitFor, windowState,
  focusedQuick, hiddenWindow, windowsOfPid, key,
} from './lib/harness.mjs';
import { FRONTEND, startPortal } from './fixtures/portal/portal.mjs';
import { startSniHost, itemName, registered, menuOf } from './fixtures/tray/sni-host.mjs';

const run = promisify(execFile);
const WAYLAND = { XDG_SESSION_TYPE: 'wayland' };
const DESKTOP_ID = 'com.ambrisa.desktop';
const skip = existsSync(FRONTEND) ? false : `${FRONTEND} is missing (scripts/install-deps.sh --test installs it)`;

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

/** The quick window's page asks quick_info, as it does when it is shown. */
const quickInfo = (app) => waitFor(async () => {
  await evalIn(app.controlSocket, 'quick', `(window.AmbrisaDesktop.invoke('quick_info').then((v) => { window.__info = v; }), true)`);
  return evalIn(app.controlSocket, 'quick', 'window.__info ?? null');
}, { what: 'quick_info' });

const SHORTCUT_LINES = [
  'ambrisa: shortcut Ctrl+Shift+O works only while an Ambrisa window has the focus under Wayland',
  'ambrisa: shortcut Ctrl+Alt+Space works only while an Ambrisa window has the focus under Wayland',
  'ambrisa: this desktop offers programs no global shortcuts; bind a key to the command "xdg-open ambrisa://ask" in its keyboard settings to open the quick ask from anywhere',
];

/**
 * The startup notification id GDK keeps for the program's windows: the _NET_STARTUP_ID of their
 * client leader window, or null when it has none.
 */
async function startupId(app) {
  for (const { id } of await windowsOfPid(app.pid)) {
    const leader = (await run('xprop', ['-id', String(id), 'WM_CLIENT_LEADER'])).stdout.match(/window id # (0x[0-9a-f]+)/);
    if (!leader) continue;
    const { stdout } = await run('xprop', ['-id', leader[1], '_NET_STARTUP_ID']);
    return stdout.match(/= "(.*)"$/m)?.[1] ?? null;
  }
  throw new Error(`no window of pid ${app.pid} names a client leader`);
}

async function started(env = {}) {
  const app = startApp({ home: tmpHome(), env: { ...WAYLAND, ...env } });
  await waitForMainPath(app, service, '/chat');
  return app;
}

e2eTest('without a portal, or one without shortcuts, the X11 grab stays and the program says what to do', { skip }, async () => {
  for (const interfaces of [null, ['Screenshot', 'Access']]) {
    const portal = interfaces && await startPortal({ interfaces });
    const app = await started();
    try {
      await waitFor(() => SHORTCUT_LINES.every((l) => app.stderr.includes(l)), {
        what: `the diagnostics (${interfaces ? 'portal without shortcuts' : 'no portal'})`, seen: () => app.stderr.slice(-5) });
      assert.deepEqual(app.stderr.filter((l) => l.startsWith('ambrisa: ') && l.includes('shortcut')), SHORTCUT_LINES);
      assert.deepEqual(portal ? portal.calls() : [], []);
    } finally {
      await app.kill();
      await portal?.stop();
    }
  }
});

e2eTest('shortcuts bound through the portal: its activation toggles the popup with the focus and its keys are shown', { skip }, async () => {
  const portal = await startPortal();
  const app = await started();
  try {
    const bind = await waitFor(() => portal.calls().find((c) => c.call === 'BindShortcuts'), { what: 'BindShortcuts' });
    const create = portal.calls().find((c) => c.call === 'CreateSession');
    assert.equal(create.options.session_handle_token, 'ambrisa_shortcuts');
    const expected = [
      ['open-main-window', { description: 'Show or hide the Ambrisa window', preferred_trigger: 'CTRL+SHIFT+o' }],
      ['quick-ask', { description: 'Show or hide the Ambrisa quick ask', preferred_trigger: 'CTRL+ALT+space' }],
    ];
    assert.deepEqual(create.options.shortcuts, expected);
    assert.deepEqual(bind.shortcuts, expected);
    // The session named by the token the program chose, which its signals are matched against.
    assert.match(create.session, /^\/org\/freedesktop\/portal\/desktop\/session\/\d+_\d+\/ambrisa_shortcuts$/);
    assert.equal(bind.session, create.session);

    // The desktop's leave to take the focus becomes the startup id of the program's windows.
    assert.equal(await startupId(app), null);
    portal.activate('quick-ask', { token: 'portal-activation-1' });
    await focusedQuick(app);
    assert.equal(await startupId(app), 'portal-activation-1');
    // What the desktop says it bound is what the popup names.
    assert.equal((await quickInfo(app)).shortcut, 'Test CTRL+ALT+space');
    portal.activate('quick-ask');
    await hiddenWindow(app, 'quick');

    portal.activate('open-main-window');
    await hiddenWindow(app, 'main');
    assert.deepEqual(app.stderr.filter((l) => l.includes('shortcut')), []);
  } finally {
    await app.kill();
    await portal.stop();
  }
});

e2eTest('without a host registry in the portal, the program asks systemd for an app scope named for it before the session', { skip }, async (t) => {
  const portal = await startPortal({ args: ['--systemd'] });
  // This case needs a frontend without the registry (Debian's 1.16); with one, the program
  // registers its id there instead, and the case does not apply.
  const { stdout } = await run('gdbus', ['introspect', '--session', '--dest', 'org.freedesktop.portal.Desktop',
    '--object-path', '/org/freedesktop/portal/desktop']);
  if (/org\.freedesktop\.host\.portal\.Registry/.test(stdout)) {
    await portal.stop();
    t.skip('this portal frontend has a host registry');
    return;
  }
  const app = await started();
  try {
    await waitFor(() => portal.calls().some((c) => c.call === 'BindShortcuts'), { what: 'BindShortcuts' });
    const calls = portal.calls();
    assert.deepEqual(calls.map((c) => c.call), ['StartTransientUnit', 'CreateSession', 'ListShortcuts', 'BindShortcuts']);
    assert.deepEqual(calls[0], {
      call: 'StartTransientUnit',
      name: `app-${DESKTOP_ID}-${app.pid}.scope`,
      mode: 'fail',
      properties: { PIDs: [app.pid], CollectMode: 'inactive-or-failed' },
    });
    portal.activate('quick-ask');
    await focusedQuick(app);
  } finally {
    await app.kill();
    await portal.stop();
  }
});

e2eTest('a desktop that takes the shortcuts from the session is not asked to bind them again', { skip }, async () => {
  const portal = await startPortal({ args: ['--shortcuts', 'plasma'] });
  const app = await started();
  try {
    await waitFor(() => portal.calls().some((c) => c.call === 'ListShortcuts'), { what: 'ListShortcuts' });
    portal.activate('quick-ask');
    await focusedQuick(app);
    assert.equal((await quickInfo(app)).shortcut, 'Test CTRL+ALT+space');
    assert.deepEqual(portal.calls().map((c) => c.call), ['CreateSession', 'ListShortcuts']);
  } finally {
    await app.kill();
    await portal.stop();
  }
});

e2eTest('a refused session or a cancelled binding is reported and the keys are grabbed instead', { skip }, async () => {
  const cases = [
    ['refuse-session', 'ambrisa: shortcut not registered: the desktop portal, opening the session: the desktop refused (response 2)'],
    ['cancel-bind', 'ambrisa: shortcut not registered: the desktop portal, binding the shortcuts: the user declined'],
  ];
  for (const [mode, line] of cases) {
    const portal = await startPortal({ args: ['--shortcuts', mode] });
    const app = await started();
    try {
      await app.waitForLine(new RegExp(`^${line.replace(/[()]/g, '\\$&')}$`));
      // The popup's own text stays the fixed one.
      assert.equal((await quickInfo(app)).shortcut, 'Ctrl+Alt+Space');
      assert.equal((await windowState(app.controlSocket, 'quick')).visible, false);
    } finally {
      await app.kill();
      await portal.stop();
    }
  }
});

// The program's time limit for opening the session (kSessionTimeout in
// src/platform/gtk/portal_shortcuts.cpp).
const SESSION_LIMIT_MS = 5000;
const NO_ANSWER = 'ambrisa: shortcut not registered: the desktop portal, opening the session: the desktop did not answer';

e2eTest('a portal that never answers CreateSession: the keys are grabbed once the time limit is over', { skip }, async () => {
  const portal = await startPortal({ args: ['--shortcuts', 'silent-session'] });
  const app = await started();
  try {
    await waitFor(() => portal.calls().some((c) => c.call === 'CreateSession'), { what: 'CreateSession', interval: 20 });
    const asked = Date.now();
    await waitFor(() => app.stderr.includes(NO_ANSWER), { what: 'the time limit reported', interval: 20, seen: () => app.stderr.slice(-5) });
    // Measured from the backend's record, which the frontend passes on a moment after the
    // program's call: only the upper bound can be told from here.
    const waited = Date.now() - asked;
    assert.ok(waited <= SESSION_LIMIT_MS + 3000, `given up ${waited} ms after the call, the limit is ${SESSION_LIMIT_MS} ms`);
    // The program says the keys now work only in its own windows, and they do.
    await waitFor(() => SHORTCUT_LINES.every((l) => app.stderr.includes(l)), { what: 'the reach told', seen: () => app.stderr.slice(-5) });
    await key('ctrl+alt+space');
    await focusedQuick(app);
    assert.equal((await quickInfo(app)).shortcut, 'Ctrl+Alt+Space');
  } finally {
    await app.kill();
    await portal.stop();
  }
});

e2eTest('the shortcuts come back through the portal after its backend crashed, the desktop closed the session or the portal restarted', { skip }, async () => {
  const portal = await startPortal();
  const app = await started();
  const creates = () => portal.calls().filter((c) => c.call === 'CreateSession').length;
  const boundAgain = async (before, what) => {
    // A new session, and the program asked what it holds (it binds whatever is missing).
    await waitFor(() => {
      const calls = portal.calls().map((c) => c.call);
      return creates() > before && calls.slice(calls.lastIndexOf('CreateSession')).includes('ListShortcuts');
    }, { what: `the session opened again (${what})`, seen: () => portal.calls().map((c) => c.call) });
    await waitFor(async () => (await quickInfo(app)).shortcut === 'Test CTRL+ALT+space',
      { what: `the desktop's keys named again (${what})` });
    portal.activate('quick-ask');
    await focusedQuick(app);
    portal.activate('quick-ask');
    await hiddenWindow(app, 'quick');
  };
  try {
    await boundAgain(0, 'at the start');

    // The backend crashes: until it is back, the keys are grabbed, named as grabbed, and the
    // program says that only its own windows hear them.
    let before = creates();
    await portal.killBackend('SIGKILL');
    await waitFor(() => SHORTCUT_LINES.every((l) => app.stderr.includes(l)), { what: 'the reach told', seen: () => app.stderr.slice(-5) });
    assert.equal((await quickInfo(app)).shortcut, 'Ctrl+Alt+Space');
    await key('ctrl+alt+space');
    await focusedQuick(app);
    await key('ctrl+alt+space');
    await hiddenWindow(app, 'quick');
    await portal.startBackend();
    await boundAgain(before, 'backend back');

    before = creates();
    portal.closeSession();
    await boundAgain(before, 'session closed by the desktop');

    before = creates();
    await portal.restartFrontend();
    await boundAgain(before, 'portal restarted');
  } finally {
    await app.kill();
    await portal.stop();
  }
});

/**
 * What a panel shows of the keys: the tooltip's text, and the label and dbusmenu shortcut of the
 * two entries that name keys ("Open Ambrisa" and "Quick ask", the menu's first two).
 */
async function trayKeys(host, app) {
  const { props } = await host.ask('props', { service: itemName(app) });
  const [open, quick] = await menuOf(host, app);
  return {
    tooltip: props.ToolTip[2],
    open: [open.label, open.props.shortcut ?? null],
    quick: [quick.label, quick.props.shortcut ?? null],
  };
}

e2eTest('the tray names the keys the desktop bound, and follows when the user changes them', { skip }, async () => {
  const host = await startSniHost();
  const portal = await startPortal();
  const app = await started({ LANGUAGE: 'en_US' });
  try {
    const { sender } = await registered(host, app);
    // Hosts that keep what they read learn of changes from these: the item's NewToolTip, and
    // dbusmenu's ItemsPropertiesUpdated or LayoutUpdated (which it sends a moment later).
    const signals = async (members) => (await host.ask('signals')).signals
      .filter((s) => members.includes(s.member) && s.sender === sender).length;
    const TOOLTIP = ['NewToolTip'];
    const MENU_CHANGE = ['ItemsPropertiesUpdated', 'LayoutUpdated'];
    const announced = (members, atLeast) => waitFor(async () => (await signals(members)) >= atLeast,
      { what: `${atLeast} × ${members.join(' or ')}`, seen: async () => (await host.ask('signals')).signals });
    const shows = (expected, what) => waitFor(async () => isDeepStrictEqual(await trayKeys(host, app), expected),
      { what, seen: () => trayKeys(host, app) });

    // The desktop's own words ("Test " and our preferred trigger) do not read as keys a menu
    // host can draw, so they are written after the labels.
    await shows({
      tooltip: 'Ambrisa  (Test CTRL+SHIFT+o)',
      open: ['Open Ambrisa  (Test CTRL+SHIFT+o)', null],
      quick: ['Quick ask  (Test CTRL+ALT+space)', null],
    }, 'the keys the desktop bound in the tray');
    await announced(TOOLTIP, 1);
    const menuChanges = await signals(MENU_CHANGE);

    // The user picks other keys in the desktop's settings: keys a host draws beside the label.
    portal.rebind({ 'quick-ask': 'Meta+Q' });
    await shows({
      tooltip: 'Ambrisa  (Test CTRL+SHIFT+o)',
      open: ['Open Ambrisa  (Test CTRL+SHIFT+o)', null],
      quick: ['Quick ask', [['Super', 'q']]],
    }, 'the new keys of the quick ask');
    assert.equal((await quickInfo(app)).shortcut, 'Meta+Q');
    await announced(MENU_CHANGE, menuChanges + 1);

    // The user removed the main window's keys: the fixed text is shown again.
    portal.rebind({ 'open-main-window': '' });
    await shows({
      tooltip: 'Ambrisa  (Ctrl+Shift+O)',
      open: ['Open Ambrisa', [['Control', 'Shift', 'o']]],
      quick: ['Quick ask', [['Super', 'q']]],
    }, 'the fixed text of the main window\'s keys');
    await announced(TOOLTIP, 2);

    // The keys still work as the desktop has them.
    portal.activate('quick-ask');
    await focusedQuick(app);
    assert.deepEqual(app.stderr.filter((l) => l.includes('shortcut') || l.includes('tray')), []);
  } finally {
    await app.kill();
    await portal.stop();
    await host.stop();
  }
});
