// Updates in the real program: the stand-in service offers a manifest and release archives made
// and signed by scripts/make-release.sh; the user asks through the tray's "Check for updates" or
// the chat page's "Update now"; notifications reach a recording server on the private bus.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  mkdtempSync, readFileSync, readlinkSync, rmSync, existsSync, readdirSync, mkdirSync, copyFileSync,
  cpSync, symlinkSync, writeFileSync, openSync, readSync, closeSync, realpathSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import {
  e2eTest, evalIn, startApp, startService, tmpHome, waitFor, waitForMainPath, windowState, clickAt,
  screenPoint, CHAT_PARTS, homeEnv,
} from './lib/harness.mjs';
import { agentsOf, invoke, pageReady } from './lib/workspace.mjs';
import { repoRoot } from './lib/paths.mjs';
import { startSniHost, menuEntries, registered, click } from './fixtures/tray/sni-host.mjs';
import { startNotificationServer } from './fixtures/notify/notification-server.mjs';

const buildDir = dirname(process.env.AMBRISA_EXE || join(repoRoot, 'build-test', 'ambrisa'));
const work = mkdtempSync(join(tmpdir(), 'ambrisa-e2e-update-'));
const ARCHIVE = (version) => `ambrisa-${version}-linux-x86_64.tar.gz`;

let service;
let notices;
let tray;

/** The recording notification server, read as {summary, body} in order. */
async function notificationServer() {
  const server = await startNotificationServer();
  let seen = 0;
  const all = () => server.received().map(({ summary, body }) => ({ summary, body }));
  return {
    /** Notifications since the last call of fresh(). */
    fresh() {
      const list = all().slice(seen);
      seen += list.length;
      return list;
    },
    /** Waits for the next notification and answers it. */
    async next(what) {
      const n = await waitFor(() => all().length > seen && all()[seen], { timeout: 30000, what });
      seen += 1;
      return n;
    },
    stop: () => server.stop(),
  };
}

/**
 * A release of the program in `build` (default: the build under test) as `version`, signed with
 * `key`, offered at `baseUrl` (default: the service's /releases).
 */
function makeRelease(name, version, key, { build = buildDir, baseUrl = `${service.url}/releases`, out = join(work, name) } = {}) {
  execFileSync(join(repoRoot, 'scripts', 'make-release.sh'), ['--build-dir', build, '--no-build', '--development',
    '--key', key, '--out', out, '--version', version, '--base-url', baseUrl]);
  return { dir: out, manifest: JSON.parse(readFileSync(join(out, 'latest.json'), 'utf8')) };
}

before(async () => {
  service = await startService();
  notices = await notificationServer();
  tray = await startSniHost();
});
after(async () => {
  await tray?.stop();
  await notices?.stop();
  await service?.stop();
  rmSync(work, { recursive: true, force: true });
});

const itemName = (app) => `org.kde.StatusNotifierItem-${app.pid}-1`;

async function trayMenu(app) {
  const { props } = await tray.ask('props', { service: itemName(app) });
  const { layout } = await tray.ask('layout', { service: itemName(app), path: props.Menu });
  return { path: props.Menu, entries: menuEntries(layout) };
}

/** The label of the menu entry that "Check for updates" started as (its place does not move). */
async function updateEntry(app) {
  const { entries } = await trayMenu(app);
  const quit = entries.findIndex((e) => e.label === 'Quit');
  return entries[quit - 2];  // ..., "Check for updates", separator, "Quit"
}

async function clickUpdateEntry(app) {
  const { path } = await trayMenu(app);
  const entry = await updateEntry(app);
  await tray.request('event', { service: itemName(app), path, id: entry.id, event: 'clicked' });
}

const installRoot = (home) => join(home, '.local', 'share', 'com.ambrisa.desktop', 'app');

e2eTest('"Check for updates" says up to date, then announces a release, and a second click installs it and restarts into it', async () => {
  const good = makeRelease('good', '0.6.0', join(buildDir, 'update-key', 'minisign.key'));
  await service.setConfig({ manifest: { ...good.manifest, version: '0.5.1' }, releases: good.dir });
  await service.reset();
  notices.fresh();
  const home = tmpHome();
  const app = startApp({ home });
  await waitForMainPath(app, service, '/chat');
  await waitFor(() => tray.registrations.find((r) => r.service === itemName(app)), { timeout: 30000, what: 'tray item' });
  await waitFor(async () => (await updateEntry(app)).label === 'Check for updates', { what: 'update entry' });
  // The background check (shortened in test builds) finds nothing new and says nothing.
  await waitFor(async () => (await service.requests()).some((r) => r.path === '/desktop/latest.json'),
    { what: 'first background check' });

  await clickUpdateEntry(app);
  assert.deepEqual(await notices.next('up-to-date notification'), { summary: 'Ambrisa is up to date', body: 'Version 0.5.1' });

  await service.setConfig({ manifest: good.manifest, releases: good.dir });
  await clickUpdateEntry(app);
  assert.deepEqual(await notices.next('is-available notification'),
    { summary: 'Ambrisa 0.6.0 is available', body: 'Click "Update now" at the bottom left.' });
  await waitFor(async () => (await updateEntry(app)).label === 'Install update 0.6.0', { what: 'install label' });
  assert.equal(existsSync(installRoot(home)), false, 'nothing is installed before the second click');

  await clickUpdateEntry(app);
  const installed = join(installRoot(home), 'versions', '0.6.0', 'ambrisa');
  // The same process now runs the installed program.
  await waitFor(() => {
    try { return readlinkSync(`/proc/${app.pid}/exe`) === installed; } catch { return false; }
  }, { timeout: 60000, what: 'the program restarted from the installed version' });
  assert.equal(readlinkSync(join(installRoot(home), 'current')), 'versions/0.6.0');
  await waitForMainPath(app, service, '/chat');
  assert.equal(app.running, true);
  // The link handler now starts the install's "current" program, which the next update keeps.
  const handler = join(home, '.local', 'share', 'applications', 'com.ambrisa.desktop.desktop');
  await waitFor(() => existsSync(handler) && readFileSync(handler, 'utf8').includes(`Exec="${join(installRoot(home), 'current', 'ambrisa')}" %u`),
    { what: 'the link handler names the current program' });

  const requests = await service.requests();
  const download = requests.filter((r) => r.path === `/releases/${ARCHIVE('0.6.0')}`);
  assert.equal(download.length, 1);
  assert.equal(download[0].headers.accept, 'application/octet-stream');
  assert.ok(requests.filter((r) => r.path === '/desktop/latest.json').every((r) => r.headers.accept === 'application/json'));
  assert.deepEqual(notices.fresh(), [], 'a successful install raises no notification');
});

e2eTest('The restart into an installed update ends every agent of the program it replaces first', async () => {
  const good = makeRelease('agents', '0.6.0', join(buildDir, 'update-key', 'minisign.key'));
  await service.setConfig({ manifest: good.manifest, releases: good.dir });
  await service.reset();
  notices.fresh();
  const home = tmpHome();
  const project = join(realpathSync(home), 'project');
  mkdirSync(project);
  const list = join(homeEnv(home).XDG_DATA_HOME, 'com.ambrisa.desktop', 'computer-folders.json');
  mkdirSync(dirname(list), { recursive: true });
  writeFileSync(list, JSON.stringify({ folders: [project] }, null, 2));
  // A node whose agent neither reads its input nor ends by itself: only a stop ends it.
  const bin = join(home, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'node'), '#!/bin/sh\n[ "$1" = --version ] && exec echo v22.0.0\nexec sleep 300\n', { mode: 0o755 });
  const app = startApp({ home, env: { PATH: `${bin}:${process.env.PATH}` } });
  try {
    await waitForMainPath(app, service, '/chat');
    await registered(tray, app);
    await click(tray, app, 'Computer (beta)');
    await pageReady(app);
    assert.deepEqual(await invoke(app, 'computer_start', { folder: project, restart: false }), { ok: true, value: true });
    assert.ok(agentsOf(home).length > 0, 'the agent runs, with its confinement');

    await notices.next('is-available notification');
    await clickUpdateEntry(app);
    const installed = join(installRoot(home), 'versions', '0.6.0', 'ambrisa');
    await waitFor(() => {
      try { return readlinkSync(`/proc/${app.pid}/exe`) === installed; } catch { return false; }
    }, { timeout: 60000, what: 'the program restarted from the installed version' });
    assert.deepEqual(agentsOf(home), [], 'no agent of the old program runs beside the new one');
  } finally {
    for (const agent of agentsOf(home)) process.kill(Number(agent.split(' ')[0]), 'SIGKILL');
    await app.kill();
  }
});

e2eTest('"Update now" with a failed download or a release signed with another key reports the failure and installs nothing', async () => {
  const otherKey = join(work, 'other.key');
  execFileSync('minisign', ['-G', '-W', '-f', '-p', join(work, 'other.pub'), '-s', otherKey], { stdio: 'ignore' });
  const forged = makeRelease('forged', '0.6.1', otherKey);
  const archivePath = `/releases/${ARCHIVE('0.6.1')}`;
  await service.setConfig({ manifest: forged.manifest, releases: forged.dir, status: { [archivePath]: 404 } });
  notices.fresh();
  const home = tmpHome();
  const app = startApp({ home });
  // A rebuild while the test runs leaves the running program's file "(deleted)"; the path counts.
  const exeOf = (pid) => readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, '');
  const exe = exeOf(app.pid);
  const w = await waitForMainPath(app, service, '/chat');

  // The background check finds the release and announces it; the page then offers "Update now".
  assert.deepEqual(await notices.next('is-available notification'),
    { summary: 'Ambrisa 0.6.1 is available', body: 'Click "Update now" at the bottom left.' });
  const button = screenPoint(w, CHAT_PARTS.update);
  const updateNow = async () => {
    await waitFor(async () => (await windowState(app.controlSocket)).visible, { what: 'main window' });
    await waitFor(() => evalIn(app.controlSocket, 'main', "getComputedStyle(document.getElementById('update')).display !== 'none'"),
      { what: 'the page offers "Update now"' });
    await clickAt(button.x, button.y);
  };

  await updateNow();
  const failed = { summary: 'Ambrisa', body: 'Update failed. Please download again from 127.0.0.1/download.' };
  assert.deepEqual(await notices.next('update-failure notification (download)'), failed);
  await app.waitForLine(/^ambrisa: update failed: Download request failed with status: 404$/);

  await service.setConfig({ manifest: forged.manifest, releases: forged.dir });
  await service.reset();
  await updateNow();
  assert.deepEqual(await notices.next('update-failure notification (signature)'), failed);
  await app.waitForLine(/^ambrisa: update failed: the signature was made with another key$/);
  assert.ok((await service.requests()).some((r) => r.path === archivePath), 'the archive was downloaded');

  assert.equal(app.running, true);
  assert.equal(exeOf(app.pid), exe);
  const root = installRoot(home);
  assert.ok(!existsSync(join(root, 'current')), 'no version was switched to');
  assert.deepEqual(existsSync(join(root, 'versions')) ? readdirSync(join(root, 'versions')) : [], []);
});

/**
 * The loopback release server of tests/e2e/fixtures/releases, under the service's certificate,
 * serving the files of `dir` at /files/<name>.
 */
async function startReleaseServer(dir) {
  const certDir = process.env.AMBRISA_DEV_CERT_DIR;
  const log = join(work, 'release-requests.log');
  writeFileSync(log, '');
  const child = spawn(process.execPath, [join(repoRoot, 'tests', 'e2e', 'fixtures', 'releases', 'server.mjs'),
    '--cert', join(certDir, 'cert.pem'), '--key', join(certDir, 'key.pem'), '--dir', dir, '--log', log],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve(Number(line.split(' ')[1])));
    child.once('exit', (code) => reject(new Error(`release server exited with ${code}`)));
  });
  return {
    url: `https://127.0.0.1:${port}`,
    /** {path, acceptEncoding} of every request so far. */
    requests: () => readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)),
    stop: () => child.kill('SIGTERM'),
  };
}

/** A folder that make-release.sh takes for a build of `program` (the bytes of its "ambrisa"). */
function fakeBuild(name, program) {
  const dir = join(work, name);
  mkdirSync(dir);
  writeFileSync(join(dir, 'CMakeCache.txt'), '');
  writeFileSync(join(dir, 'ambrisa'), program, { mode: 0o755 });
  return dir;
}

function firstBytes(file, count) {
  const fd = openSync(file, 'r');
  const bytes = Buffer.alloc(count);
  readSync(fd, bytes, 0, count, 0);
  closeSync(fd);
  return bytes;
}

e2eTest('An installed version stays when an update is too large, replays an older release, or brings a program that cannot start, also after the restart; a release from a server that encodes on request installs', async () => {
  const key = join(buildDir, 'update-key', 'minisign.key');
  const served = join(work, 'served');
  const releases = await startReleaseServer(served);
  try {
    const offerOf = (name, version, build) => makeRelease(name, version, key,
      { build, baseUrl: `${releases.url}/files`, out: served }).manifest;
    const recordOf = (manifest) => manifest.platforms['linux-x86_64-archive'];
    const good = offerOf('good', '0.6.5', buildDir);
    // A genuine 0.6.1 offered as 0.6.2.
    const replay = { ...offerOf('replay', '0.6.1', fakeBuild('replay-build', '#!/bin/sh\n')), version: '0.6.2' };
    const garbage = offerOf('garbage', '0.6.3', fakeBuild('garbage-build', 'not a program\n'));
    // A valid ELF header of this machine and nothing after it: it passes the check before the
    // restart, and exec refuses it.
    const headerOnly = offerOf('header', '0.6.4', fakeBuild('header-build', firstBytes(join(buildDir, 'ambrisa'), 64)));
    const oversized = { version: '0.6.1', platforms: { 'linux-x86_64-archive':
      { url: `${releases.url}/claim/${600 * 2 ** 20}`, signature: recordOf(good).signature } } };

    // The program runs as the installed version 0.5.1.
    const home = tmpHome();
    const root = installRoot(home);
    const installed = join(root, 'versions', '0.5.1', 'ambrisa');
    mkdirSync(dirname(installed), { recursive: true });
    copyFileSync(join(buildDir, 'ambrisa'), installed);
    if (existsSync(join(buildDir, 'resources'))) cpSync(join(buildDir, 'resources'), join(dirname(installed), 'resources'), { recursive: true });
    symlinkSync('versions/0.5.1', join(root, 'current'));
    const downloads = join(home, 'tmp');
    mkdirSync(downloads);

    await service.setConfig({ manifest: oversized });
    notices.fresh();
    const app = startApp({ home, exe: join(root, 'current', 'ambrisa'), env: { TMPDIR: downloads } });
    const exeOf = (pid) => readlinkSync(`/proc/${pid}/exe`);
    const stillOnTheInstalledVersion = () => {
      assert.equal(app.running, true);
      assert.equal(exeOf(app.pid), installed);
      assert.equal(readlinkSync(join(root, 'current')), 'versions/0.5.1');
      assert.deepEqual(readdirSync(join(root, 'versions')), ['0.5.1']);
      assert.deepEqual(readdirSync(downloads), [], 'no download is left behind');
    };
    const w = await waitForMainPath(app, service, '/chat');
    const button = screenPoint(w, CHAT_PARTS.update);
    const updateNow = async () => {
      await waitFor(async () => (await windowState(app.controlSocket)).visible, { what: 'main window' });
      await waitFor(() => evalIn(app.controlSocket, 'main', "getComputedStyle(document.getElementById('update')).display !== 'none'"),
        { timeout: 30000, what: 'the page offers "Update now"' });
      await clickAt(button.x, button.y);
    };
    const failed = { summary: 'Ambrisa', body: 'Update failed. Please download again from 127.0.0.1/download.' };
    const nextFailure = async (what) => {
      for (;;) {
        const notice = await notices.next(what);
        if (!notice.summary.endsWith(' is available')) return notice;
      }
    };

    // Announced as 600 MiB: refused on the headers, nothing stays in the temporary folder.
    await updateNow();
    assert.deepEqual(await nextFailure('update-failure notification (too large)'), failed);
    await app.waitForLine(/^ambrisa: update failed: the download is larger than 512 MiB$/);
    stillOnTheInstalledVersion();

    await service.setConfig({ manifest: replay });
    await updateNow();
    assert.deepEqual(await nextFailure('update-failure notification (replayed release)'), failed);
    await app.waitForLine(/^ambrisa: update failed: the signature names another release than the manifest's version: ambrisa 0\.6\.1 linux-x86_64$/);
    stillOnTheInstalledVersion();

    // Executable, but no program: refused before the program ends.
    await service.setConfig({ manifest: garbage });
    await updateNow();
    assert.deepEqual(await nextFailure('update-failure notification (not a program)'), failed);
    await app.waitForLine(/^ambrisa: update failed: the new program cannot start: it is not a program for this machine$/);
    stillOnTheInstalledVersion();

    // Exec refuses it after the program has ended: the installed version takes its place again,
    // in the same process, and says what happened.
    await service.setConfig({ manifest: headerOnly });
    await service.reset();
    await updateNow();
    assert.deepEqual(await nextFailure('update-failure notification (restart)'), failed);
    await app.waitForLine(/^ambrisa: update failed: the new program could not be started: Exec format error$/);
    await waitFor(async () => (await service.requests()).some((r) => r.path === '/chat'),
      { timeout: 30000, what: 'the program started again and loaded the chat page' });
    await waitForMainPath(app, service, '/chat');
    stillOnTheInstalledVersion();

    // The server labels a stored .tar.gz "Content-Encoding: gzip" for clients that accept gzip.
    await service.setConfig({ manifest: good });
    await updateNow();
    const updated = join(root, 'versions', '0.6.5', 'ambrisa');
    await waitFor(() => exeOf(app.pid) === updated, { timeout: 60000, what: 'the program restarted into 0.6.5' });
    assert.equal(readlinkSync(join(root, 'current')), 'versions/0.6.5');
    await waitForMainPath(app, service, '/chat');
    const archive = releases.requests().filter((r) => r.path === `/files/${ARCHIVE('0.6.5')}`);
    assert.deepEqual(archive.map((r) => r.acceptEncoding), [null], 'the release is asked for as it is stored');
  } finally {
    releases.stop();
  }
});
