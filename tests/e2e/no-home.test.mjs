// Started without HOME, the program keeps its folders in the home that the user database names
// for the user, and with no such home it refuses to start: it never falls back to a shared
// folder such as /tmp, where another local user could plant what it later trusts.
//
// Each run gets a mount namespace of its own (unshare, as root) with a private /etc/passwd whose
// entry for this user names a throw-away home, and a private /tmp, so whatever the program would
// put under /tmp shows up there.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { e2eTest, startApp, tmpHome, waitFor, windowState } from './lib/harness.mjs';
import { repoRoot } from './lib/paths.mjs';

const IDENTIFIER = 'com.ambrisa.desktop';
const uid = process.getuid();

function namespacesWork() {
  try {
    execFileSync('unshare', ['--mount', 'true'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
const skip = namespacesWork() ? false : 'needs unshare --mount (run as root)';

// The user database with this user's entry naming `home` as the home folder ('' for none: the
// entry stays, as the system may make up one for root when there is none).
function passwdFile(dir, home) {
  const lines = readFileSync('/etc/passwd', 'utf8').split('\n').filter(Boolean);
  const own = lines.findIndex((l) => Number(l.split(':')[2]) === uid);
  assert.notEqual(own, -1, 'this user has an entry in /etc/passwd');
  const fields = lines[own].split(':');
  fields[5] = home;
  lines[own] = fields.join(':');
  const file = join(dir, 'passwd');
  writeFileSync(file, `${lines.join('\n')}\n`);
  return file;
}

// Starts the program with HOME and the XDG folders unset, under the private user database and
// /tmp. The home (under the real /tmp) stays reachable at its path inside the private /tmp.
function startWithoutHome({ home, passwdHome }) {
  const dir = mkdtempSync(join(tmpdir(), 'ambrisa-no-home-'));
  const privateTmp = join(dir, 'tmp');
  mkdirSync(privateTmp);
  // What the program needs of the real /tmp: the X server's and the session bus's sockets, its
  // home, and the program itself when the checkout lies under /tmp.
  const exe = process.env.AMBRISA_EXE || join(repoRoot, 'build-test', 'ambrisa');
  const bus = /(?:^|;)unix:path=(\/tmp\/[^,;]+)/.exec(process.env.DBUS_SESSION_BUS_ADDRESS ?? '')?.[1];
  const program = /^\/tmp\/[^/]+/.exec(resolve(exe))?.[0];
  const carried = [...new Set(['/tmp/.X11-unix', bus, home, program])].filter((path) => path && existsSync(path));
  for (const path of carried) {
    const inside = join(privateTmp, basename(path));
    if (statSync(path).isDirectory()) mkdirSync(inside);
    else writeFileSync(inside, '');
  }
  const passwd = passwdFile(dir, passwdHome);
  const script = [
    'set -e',
    `mount --bind ${passwd} /etc/passwd`,
    ...carried.map((path) => `mount --bind ${path} ${join(privateTmp, basename(path))}`),
    `mount --rbind ${privateTmp} /tmp`,
    'exec env -u HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME "$@"',
  ].join('\n');
  const app = startApp({ home, exe: 'unshare', args: ['--mount', '--propagation', 'private', 'sh', '-c', script, 'sh', exe, '--hidden'] });
  // What the program left in its /tmp, besides what was put there for it.
  const leftInTmp = () => readdirSync(privateTmp).filter((name) => !carried.some((path) => basename(path) === name));
  return { app, leftInTmp, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

e2eTest('without HOME the folders lie in the user database\'s home, and nothing goes to /tmp', { skip }, async () => {
  const home = tmpHome();
  const { app, leftInTmp, cleanup } = startWithoutHome({ home, passwdHome: home });
  try {
    await windowState(app.controlSocket, 'main');
    // Each start registers the link handler: a desktop entry and the icon it names, in the
    // data folder's parent.
    const entry = join(home, '.local', 'share', 'applications', `${IDENTIFIER}.desktop`);
    await waitFor(() => existsSync(entry), { what: entry, seen: () => readdirSync(home, { recursive: true }) });
    await app.kill();
    assert.deepEqual(leftInTmp(), []);
  } finally {
    await app.kill();
    cleanup();
  }
});

e2eTest('without HOME and without a home in the user database the program does not start', { skip }, async () => {
  const home = tmpHome();
  const { app, leftInTmp, cleanup } = startWithoutHome({ home, passwdHome: '' });
  try {
    const exit = await Promise.race([app.exited, new Promise((resolve) => setTimeout(() => resolve('still running'), 15000))]);
    assert.deepEqual(exit, { code: 1, signal: null }, app.stderr.join('\n'));
    assert.ok(app.stderr.some((line) => line === 'Ambrisa could not start: no home folder: HOME is not set and the user database names none for this user'),
      app.stderr.join('\n'));
    assert.deepEqual(leftInTmp(), []);
  } finally {
    await app.kill();
    cleanup();
  }
});
