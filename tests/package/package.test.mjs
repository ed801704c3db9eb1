// The Debian package as a user gets it: built by scripts/make-deb.sh, installed into this machine
// with apt-get, and the program it brings started as /usr/bin/ambrisa under the private desktop
// with an empty home. Installed so, the program is the package's: links reach it through the
// package's desktop entry, updates are announced and left to the package manager, and nothing
// of it is written into the home's applications, icons or app folders. The package is purged
// afterwards, whatever happens.
//
// Needs root (it installs a package) and a machine without the package installed; run under
// scripts/with-desktop.sh. The package is built into $AMBRISA_PACKAGE_BUILD_DIR (default
// build-package/) for the stand-in service, with a throwaway update key kept beside it.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import {
  activeWindow, clickAt, e2eTest, homeEnv, key, readOpened, recorderEnv, startApp, startService, tmpHome, waitFor,
  windowsOfPid,
} from '../e2e/lib/harness.mjs';
import { rootPixels } from '../e2e/lib/monitors.mjs';
import { COMPUTER_TITLE, agentsOf, homeWithProject } from '../e2e/lib/workspace.mjs';
import { repoRoot } from '../e2e/lib/paths.mjs';
import { click, itemName, menuOf, registered, startSniHost } from '../e2e/fixtures/tray/sni-host.mjs';
import { startNotificationServer } from '../e2e/fixtures/notify/notification-server.mjs';

const PACKAGE = 'ambrisa-desktop';
const ENTRY = 'com.ambrisa.desktop.desktop';
const OFFERED = '9.9.9';
const buildDir = process.env.AMBRISA_PACKAGE_BUILD_DIR || join(repoRoot, 'build-package');
const keyDir = `${buildDir}-key`;
const work = mkdtempSync(join(tmpdir(), 'ambrisa-package-'));

const installed = () => spawnSync('dpkg-query', ['-W', '-f=${Status}', PACKAGE], { encoding: 'utf8' })
  .stdout.includes('install ok installed');
const skip = process.getuid() !== 0 ? 'installs a package: run as root'
  : installed() ? `${PACKAGE} is installed already; this test would remove it` : false;

let service;
let notices;
let tray;
let weInstalled = false;
let deb;
let exe;

function purge() {
  if (!weInstalled) return;
  weInstalled = false;
  execFileSync('apt-get', ['purge', '-y', '-qq', PACKAGE], { stdio: 'ignore', env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
}
process.on('exit', () => {
  try { purge(); } catch { /* reported by after() when it matters */ }
});

function buildPackage() {
  const pub = join(keyDir, 'minisign.pub');
  if (!existsSync(pub)) {
    mkdirSync(keyDir, { recursive: true });
    execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', join(keyDir, 'minisign.key')], { stdio: 'ignore' });
  }
  // For the stand-in service the tests run (its origin as the build under test has it).
  const origin = process.env.AMBRISA_SERVICE_ORIGIN || 'https://127.0.0.1:47443';
  const out = execFileSync(join(repoRoot, 'scripts', 'make-deb.sh'), ['--build-dir', buildDir, '--',
    `-DAMBRISA_SERVICE_ORIGIN=${origin}`, `-DAMBRISA_UPDATE_PUBKEY=${readFileSync(pub).toString('base64')}`], { cwd: repoRoot, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  return out.trim().split('\n').at(-1);
}

// A signed release of OFFERED, as the service's manifest offers it; its archive is never fetched.
function offeredManifest() {
  const fake = join(work, 'fake-build');
  mkdirSync(fake);
  writeFileSync(join(fake, 'CMakeCache.txt'), '');
  writeFileSync(join(fake, 'ambrisa'), '#!/bin/sh\n', { mode: 0o755 });
  execFileSync(join(repoRoot, 'scripts', 'make-release.sh'), ['--build-dir', fake, '--no-build', '--development',
    '--key', join(keyDir, 'minisign.key'), '--out', join(work, 'release'), '--version', OFFERED,
    '--base-url', `${process.env.AMBRISA_SERVICE_ORIGIN || 'https://127.0.0.1:47443'}/releases`]);
  return join(work, 'release', 'latest.json');
}

// The installed program trusts the system's certificates only. It runs in a mount namespace of
// its own whose system bundle also holds the stand-in service's certificate, so it reaches the
// service as it would reach the real one.
function launcher(certDir) {
  const bundle = join(work, 'ca-certificates.crt');
  writeFileSync(bundle, readFileSync('/etc/ssl/certs/ca-certificates.crt', 'utf8') + readFileSync(join(certDir, 'cert.pem'), 'utf8'));
  const script = join(work, 'ambrisa-trusting-stand-in');
  writeFileSync(script, `#!/bin/sh\nexec unshare --mount sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec /usr/bin/ambrisa "$@"' '${bundle}' "$@"\n`,
    { mode: 0o755 });
  return script;
}

before(async () => {
  if (skip) return;
  deb = buildPackage();
  execFileSync('apt-get', ['install', '-y', '-qq', deb], { stdio: 'inherit', env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
  weInstalled = true;
  exe = launcher(process.env.AMBRISA_DEV_CERT_DIR);
  service = await startService({ manifest: offeredManifest() });
  notices = await startNotificationServer();
  tray = await startSniHost();
});
after(async () => {
  await tray?.stop();
  await notices?.stop();
  await service?.stop();
  purge();
  assert.ok(!existsSync('/usr/bin/ambrisa'), 'the purged package leaves no program behind');
  rmSync(work, { recursive: true, force: true });
});

const mainWindows = async (pid) => (await windowsOfPid(pid)).filter((w) => w.name === 'Ambrisa' && w.viewable);

e2eTest('The installed program is the package\'s: links, start at login and updates go through the package, the home keeps no copy', { skip }, async () => {
  const home = tmpHome();
  const env = { ...recorderEnv(home), LANGUAGE: 'en_US' };
  const app = startApp({ exe, args: ['--hidden'], home, env });
  await registered(tray, app);
  assert.deepEqual(await mainWindows(app.pid), [], 'started hidden');

  // A second start brings up the running program's window.
  execFileSync('/usr/bin/ambrisa', [], { env: { ...process.env, ...env }, timeout: 30000 });
  await waitFor(async () => (await mainWindows(app.pid)).length === 1, { timeout: 30000, what: 'main window shown' });

  // The package's entry handles the program's links, and a link reaches the running program.
  const query = execFileSync('xdg-mime', ['query', 'default', 'x-scheme-handler/ambrisa'], { env: { ...process.env, ...env }, encoding: 'utf8' });
  assert.equal(query.trim(), ENTRY);
  await service.reset();
  execFileSync('gio', ['open', 'ambrisa://settings'], { env: { ...process.env, ...env }, timeout: 30000 });
  await waitFor(async () => (await service.requests()).some((r) => r.path === '/settings'),
    { timeout: 30000, what: 'the service asked for /settings' });

  // Start at login runs the package's program and is skipped once that is gone.
  await click(tray, app, 'Start at login');
  const autostart = join(home, '.config', 'autostart', ENTRY);
  await waitFor(() => existsSync(autostart), { what: 'start-at-login entry' });
  const login = readFileSync(autostart, 'utf8');
  assert.match(login, /^Exec="\/usr\/bin\/ambrisa" --hidden$/m);
  assert.match(login, /^TryExec=\/usr\/bin\/ambrisa$/m);

  // An update is announced once and shown in the tray; its entry opens the download page, and
  // nothing is fetched or installed.
  await click(tray, app, 'Check for updates');
  await waitFor(() => notices.received().some((n) => n.summary === `Ambrisa ${OFFERED} is available`),
    { timeout: 30000, what: 'update notification', seen: () => notices.received() });
  assert.deepEqual(notices.received().filter((n) => n.summary.includes(OFFERED)).map((n) => n.body),
    ["Install it with your system's software updates."]);
  await waitFor(async () => (await menuOf(tray, app)).some((e) => e.label === `Update ${OFFERED} available`),
    { what: 'tray entry relabelled' });
  await click(tray, app, `Update ${OFFERED} available`);
  await waitFor(() => readOpened(home).includes(`${service.url}/download`), { what: 'download page opened', seen: () => readOpened(home) });
  assert.equal(notices.received().filter((n) => n.summary.includes(OFFERED)).length, 1, 'one notification for the version');
  assert.ok(!(await service.requests()).some((r) => r.path.startsWith('/releases')), 'no release downloaded');

  // The home holds no copy of the program, its entry or its icons.
  const dataHome = homeEnv(home).XDG_DATA_HOME;
  assert.ok(!existsSync(join(dataHome, 'applications', ENTRY)), 'no per-user desktop entry');
  assert.ok(!existsSync(join(dataHome, 'icons')), 'no per-user icons');
  assert.ok(!existsSync(join(dataHome, 'com.ambrisa.desktop', 'app')), 'no per-user program');
  // The package manager replaces the running program: the entry now restarts into the new one,
  // in the same process, which comes back to the tray.
  execFileSync('dpkg', ['-i', deb], { stdio: 'ignore' });
  const registrations = () => tray.registrations.filter((r) => r.service === itemName(app)).length;
  const before = registrations();
  await click(tray, app, `Update ${OFFERED} available`);
  await waitFor(() => registrations() > before, { timeout: 30000, what: 'the restarted program back in the tray' });
  assert.match(readFileSync(`/proc/${app.pid}/cmdline`, 'utf8'), /^\/usr\/bin\/ambrisa\0--hidden\0$/);
  assert.doesNotMatch(execFileSync('readlink', [`/proc/${app.pid}/exe`], { encoding: 'utf8' }), /deleted/);
  assert.equal(readOpened(home).filter((a) => a.endsWith('/download')).length, 1, 'no second download page');

  assert.ok(app.running);
  await click(tray, app, 'Quit');
  const { code } = await app.exited;
  assert.equal(code, 0);
  assert.deepEqual(readdirSync(join(dataHome, 'applications')).filter((f) => f.startsWith('com.ambrisa')), []);
});

/**
 * Whether the first folder row of the Computer window's side bar shows text: the row (30 px high)
 * sits below the brand (48 px) and the folders' heading row (38 px); its name is light text on
 * the dark panel, which is empty until the page has listed the folders.
 */
async function folderRowDrawn(win) {
  const { width, data } = await rootPixels(process.env.DISPLAY);
  let light = 0;
  const band = 22 * 130;
  for (let y = win.y + 90; y < win.y + 112; y += 1) {
    for (let x = win.x + 30; x < win.x + 160; x += 1) {
      const i = (y * width + x) * 3;
      if (Math.min(data[i], data[i + 1], data[i + 2]) > 120) light += 1;
    }
  }
  // Before its first paint the window is blank white: every pixel of the band is light then.
  return light >= 20 && light < band / 2;
}

// Without the test control channel the window is driven as a user would: the project is already
// in the folder list, the Computer window comes up through a link, and the folder is opened from
// the keyboard.
e2eTest('The Computer area starts the agent the package brings, and Quit stops it', { skip }, async () => {
  const { home, project } = homeWithProject();
  const app = startApp({ exe, args: ['--hidden'], home, env: { LANGUAGE: 'en_US' } });
  await registered(tray, app);
  assert.deepEqual(agentsOf(home), [], 'no agent before a folder is opened');

  execFileSync('gio', ['open', 'ambrisa://computer'], { env: { ...process.env, ...homeEnv(home) }, timeout: 30000 });
  const computer = await waitFor(async () => {
    const active = await activeWindow();
    return active?.pid === app.pid && active.name === COMPUTER_TITLE && active;
  }, { timeout: 30000, what: 'the Computer window in front' });
  const win = (await windowsOfPid(app.pid)).find((w) => w.id === computer.id);
  // The page lists the folders a moment after the window shows (this build has no control
  // channel to ask it): the project's row is drawn below the side bar's heading when its name's
  // light text is on the dark panel.
  await waitFor(() => folderRowDrawn(win), { timeout: 30000, what: 'the project\'s row in the side bar' });
  // The brand in the side bar's corner takes the focus into the page without doing anything;
  // from there the add button comes first, then the project's row.
  await clickAt(win.x + 24, win.y + 28);
  await key('Tab', 'Tab', 'Return');

  // "pid command" of Node.js running the package's agent script.
  const NODE_AGENT = /^\d+ \S*\/node \/usr\/lib\/ambrisa\/resources\/cli\/ambrisa\.js serve$/;
  // The agent runs inside its confinement: bubblewrap, started by the program, runs the package's
  // entry, which becomes Node.js with the package's agent script.
  const agents = await waitFor(() => {
    const found = agentsOf(home);
    return found.some((a) => NODE_AGENT.test(a)) && found;
  }, { timeout: 30000, what: 'the agent started', seen: () => agentsOf(home) });
  const [pid] = agents.find((a) => NODE_AGENT.test(a)).split(' ');
  const [wrapper] = agents.find((a) => / -- \/usr\/lib\/ambrisa\/ambrisa-agent-entry /.test(a)).split(' ');
  assert.equal(readFileSync(`/proc/${wrapper}/status`, 'utf8').match(/^PPid:\s+(\d+)$/m)[1], String(app.pid), 'started by the program');
  assert.equal(execFileSync('readlink', [`/proc/${pid}/cwd`], { encoding: 'utf8' }).trim(), project, 'in the project folder');

  await click(tray, app, 'Quit');
  assert.equal((await app.exited).code, 0);
  assert.deepEqual(agentsOf(home), [], 'no agent left after Quit');
});
