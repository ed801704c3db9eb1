// The tray icon and its menu in the real program, seen from the tray host's side of the session
// bus: a status-notifier watcher that the icon registers with, and a client that reads the
// item's properties and menu and clicks them the way a desktop panel does.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import {
  e2eTest, evalIn, startApp, startService, tmpHome, waitFor, waitForMainPath, windowState, sleep,
  focusedMain,
} from './lib/harness.mjs';
import { startSniHost, itemName, registered, menuOf, click } from './fixtures/tray/sni-host.mjs';
import { drawTrayIcon } from '../../icons/draw-tray-icon.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

const hiddenMain = (app) => waitFor(async () => !(await windowState(app.controlSocket)).visible,
  { what: 'main window hidden' });

// The whole menu, top to bottom; entries of features not built yet are left out of the real one.
const MENU = [
  { en: 'Open Ambrisa', de: 'Ambrisa öffnen', shortcut: [['Control', 'Shift', 'o']] },
  { en: 'Quick ask', de: 'Schnellfrage', shortcut: [['Control', 'Alt', 'space']] },
  { en: 'Ask about screen', de: 'Bildschirm fragen' },
  { en: 'New chat', de: 'Neuer Chat' },
  { en: 'Computer (beta)', de: 'Computer (Beta)' },
  { separator: true },
  { en: 'Start at login', de: 'Beim Anmelden starten', check: true },
  { en: 'Check for updates', de: 'Nach Updates suchen' },
  { separator: true },
  { en: 'Quit', de: 'Beenden' },
];
const ALWAYS = ['Open Ambrisa', 'Quick ask', 'Ask about screen', 'New chat', 'Start at login', 'Check for updates', 'Quit'];

/** Every entry is its table row in `lang`, in table order, with its key text and check mark kind. */
function assertMenuFollowsTable(entries, lang) {
  const labels = new Set(entries.map((e) => e.label));
  const rows = MENU.filter((r) => r.separator || labels.has(r[lang]));
  assert.deepEqual(entries.map((e) => (e.type === 'separator' ? '---' : e.label)),
    rows.map((r) => (r.separator ? '---' : r[lang])));
  for (const label of ALWAYS) assert.ok(labels.has(MENU.find((r) => r.en === label)[lang]), `${label} in the menu`);
  entries.forEach((e, i) => {
    assert.deepEqual(e.props.shortcut, rows[i].shortcut, `key text of ${e.label}`);
    assert.equal(e.props['toggle-type'], rows[i].check ? 'checkmark' : undefined, `check mark of ${e.label}`);
    assert.ok(e.enabled && e.visible, `${e.label} enabled and visible`);
  });
  assert.equal(new Set(entries.map((e) => e.id)).size, entries.length, 'distinct ids');
}

const toggleState = async (host, app) => (await menuOf(host, app)).find((e) => e.props['toggle-type'])?.props['toggle-state'];

// The pixmap format of status-notifier items: ARGB32, network byte order.
function argb(rgba) {
  const out = Buffer.alloc(rgba.length);
  for (let i = 0; i < rgba.length; i += 4) out.set([rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]], i);
  return out;
}

e2eTest('the icon registers with the watcher with its id, picture, tooltip and English menu', async () => {
  const host = await startSniHost();
  const app = startApp({ home: tmpHome(), env: { LANGUAGE: 'en_US' } });
  try {
    const registration = await registered(host, app);
    const { props } = await host.ask('props', { service: registration.service });
    assert.equal(props.Id, 'main');
    assert.equal(props.Category, 'ApplicationStatus');
    assert.equal(props.Status, 'Active');
    assert.equal(props.ItemIsMenu, false, 'a host must send the left click, not open the menu');
    assert.deepEqual(props.ToolTip, ['', [], 'Ambrisa  (Ctrl+Shift+O)', '']);

    assert.equal(props.IconPixmap.length, 1);
    const [width, height, data] = props.IconPixmap[0];
    assert.deepEqual([width, height], [64, 64]);
    const pixels = Buffer.from(data.base64, 'base64');
    assert.equal(pixels.length, 16384);
    assert.ok(pixels.equals(argb(drawTrayIcon(64))), 'the picture is the drawing, as ARGB in network byte order');

    const entries = await menuOf(host, app);
    assertMenuFollowsTable(entries, 'en');
    assert.equal(await toggleState(host, app), 0, 'a fresh home does not start at login');
  } finally {
    await host.stop();
  }
});

e2eTest('without a watcher the program works, and its icon registers once a watcher appears', async () => {
  const host = await startSniHost({ watch: false });
  const app = startApp({ home: tmpHome() });
  try {
    await waitForMainPath(app, service, '/chat');
    await waitFor(async () => (await host.ask('names')).names.includes(itemName(app)),
      { what: 'the item on the bus' });
    assert.equal(app.running, true);
    assert.deepEqual(host.registrations, []);

    await host.watch();
    const registration = await registered(host, app);
    assert.ok(registration.sender.startsWith(':'), 'registered from the program\'s own connection');
    assert.deepEqual((await host.ask('items')).items, [itemName(app)]);
  } finally {
    await host.stop();
  }
});

e2eTest('a left click toggles the main window; the other clicks and scrolling leave it alone', async () => {
  const host = await startSniHost();
  const app = startApp({ home: tmpHome() });
  try {
    await waitForMainPath(app, service, '/chat');
    await registered(host, app);
    const before = await focusedMain(app);

    for (const [method, args] of [['SecondaryActivate', [5, 5]], ['ContextMenu', [5, 5]], ['Scroll', [120, 'vertical']]])
      await host.ask('call', { service: itemName(app), method, args });
    await sleep(500);
    const still = await windowState(app.controlSocket);
    assert.deepEqual([still.visible, still.focused, still.url], [true, true, before.url]);

    await host.ask('call', { service: itemName(app), method: 'Activate', args: [5, 5] });
    await hiddenMain(app);
    await host.ask('call', { service: itemName(app), method: 'Activate', args: [5, 5] });
    const back = await focusedMain(app);
    assert.deepEqual([back.url, back.width, back.height], [before.url, before.width, before.height]);
  } finally {
    await host.stop();
  }
});

e2eTest('"Open Ambrisa", "New chat", "Quick ask" and "Quit" do their actions', async () => {
  const host = await startSniHost();
  const app = startApp({ home: tmpHome(), env: { LANGUAGE: 'en_US' } });
  try {
    await waitForMainPath(app, service, '/chat');
    await registered(host, app);
    await focusedMain(app);

    await host.ask('call', { service: itemName(app), method: 'Activate', args: [0, 0] });
    await hiddenMain(app);
    await click(host, app, 'Open Ambrisa');
    await focusedMain(app);

    // Set-up, not a user action: another page of the service in the window, which then hides.
    await evalIn(app.controlSocket, 'main', "location.href = '/settings'; true");
    await waitForMainPath(app, service, '/settings');
    await host.ask('call', { service: itemName(app), method: 'Activate', args: [0, 0] });
    await hiddenMain(app);
    await click(host, app, 'New chat');
    await waitForMainPath(app, service, '/chat');
    await focusedMain(app);

    await click(host, app, 'Quick ask');
    await waitFor(async () => {
      const quick = await windowState(app.controlSocket, 'quick');
      return quick.visible && quick.focused;
    }, { what: 'quick window shown with the focus' });

    await click(host, app, 'Quit');
    const exit = await Promise.race([app.exited, sleep(15000).then(() => 'still running')]);
    assert.deepEqual(exit, { code: 0, signal: null });
  } finally {
    await host.stop();
  }
});

e2eTest('with German as the first language every label is German', async () => {
  const host = await startSniHost();
  const app = startApp({ home: tmpHome(), env: { LANGUAGE: 'de_DE', LANG: 'de_DE.UTF-8' } });
  try {
    await registered(host, app);
    assertMenuFollowsTable(await menuOf(host, app), 'de');
  } finally {
    await host.stop();
  }
});

e2eTest('"Start at login" registers the program, and a second click removes it again', async () => {
  const home = tmpHome();
  const autostartDir = join(home, '.config', 'autostart');
  const entries = () => (existsSync(autostartDir) ? readdirSync(autostartDir).filter((f) => f.endsWith('.desktop')) : [])
    .map((f) => readFileSync(join(autostartDir, f), 'utf8'));
  const host = await startSniHost();
  const app = startApp({ home, env: { LANGUAGE: 'en_US' } });
  try {
    await registered(host, app);
    assert.equal(await toggleState(host, app), 0);
    assert.deepEqual(entries(), []);

    await click(host, app, 'Start at login');
    await waitFor(async () => (await toggleState(host, app)) === 1, { what: 'check mark set' });
    const [entry, ...more] = entries();
    assert.deepEqual(more, []);
    assert.match(entry, /^Exec=.*--hidden$/m);

    await click(host, app, 'Start at login');
    await waitFor(async () => (await toggleState(host, app)) === 0, { what: 'check mark cleared' });
    assert.deepEqual(entries(), []);
  } finally {
    await host.stop();
  }
});
