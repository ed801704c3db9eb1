// Agents kept inside their folder, in the real program: the demo agent's terminal commands show
// what a confined agent can change, see and reach (and that the same commands all work once the
// user lifts the limit); a bubblewrap that cannot run stops the start until the user says so; and
// nothing of an agent's tree outlives the program.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { e2eTest, homeEnv, waitFor, clickAt } from './lib/harness.mjs';
import { agentsOf, inPage, invoke, moreMenu, openComputerWindow, openWorkspace, screenCentre } from './lib/workspace.mjs';

// Written in /tmp by the agent: its own /tmp when confined, the shared one when not.
const SCRATCH = `/tmp/ambrisa-e2e-scratch-${process.pid}.txt`;

/** A Node.js "installed" by a version manager under the home, put first on the program's PATH. */
function nodeUnderHome(home) {
  const bin = join(home, '.nvm', 'versions', 'node', 'v99.0.0', 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(realpathSync(process.execPath), join(bin, 'node'));
  return bin;
}

/** Runs `command` as a "!" terminal command of the folder's agent: { ok, output }. */
async function run(app, project, command) {
  const ends = async () => (await invoke(app, 'computer_state', { folder: project })).value.log
    .filter((m) => m.type === 'shell.end');
  const before = (await ends()).length;
  const sent = await invoke(app, 'computer_send', { folder: project, msg: { type: 'shell', command } });
  assert.equal(sent.ok, true, sent.error);
  const end = await waitFor(async () => (await ends())[before], { what: `the end of "${command}"` });
  return { ok: end.ok, output: end.output ?? '' };
}

/** The "started" message of the folder's current launch. */
const started = async (app, project) =>
  (await invoke(app, 'computer_state', { folder: project })).value.log.find((m) => m.type === 'started');

/** Sets up a home holding secrets, another project and a Node.js of its own; answers the paths. */
function furnish(home, project) {
  const real = realpathSync(home);
  mkdirSync(join(real, '.ssh'), { mode: 0o700 });
  writeFileSync(join(real, '.ssh', 'id_test'), 'secret key\n');
  const other = join(real, 'other project');
  mkdirSync(other);
  const list = join(homeEnv(home).XDG_DATA_HOME, 'com.ambrisa.desktop', 'computer-folders.json');
  return { real, other, list };
}

// Each probe: a command, and whether it succeeds in a confined and in an unconfined folder.
function probes({ real, other, list }, appPid) {
  const display = process.env.DISPLAY;
  const bus = process.env.DBUS_SESSION_BUS_ADDRESS;
  return [
    { what: 'write in the home', command: `echo x > "${real}/outside.txt"`, confined: false, file: join(real, 'outside.txt') },
    { what: 'write in another project', command: `echo x > "${other}/x.txt"`, confined: false, file: join(other, 'x.txt') },
    { what: 'write in the folder', command: 'echo x > inside.txt', confined: true },
    { what: 'write in /tmp', command: `echo x > ${SCRATCH} && cat ${SCRATCH}`, confined: true },
    { what: 'write in the cache', command: `echo x > "${real}/.cache/agent-cache.txt"`, confined: true },
    { what: 'write to /dev/null', command: 'echo x > /dev/null', confined: true },
    { what: 'read the folder list', command: `cat "${list}"`, confined: false },
    { what: 'the session bus', command: `DBUS_SESSION_BUS_ADDRESS='${bus}' gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId`, confined: false },
    { what: 'an X11 client', command: `DISPLAY='${display}' xdpyinfo -display '${display}' >/dev/null`, confined: false, x11: true },
    { what: 'a signal to the program', command: `kill -0 ${appPid}`, confined: false },
    { what: 'node from the version manager', command: 'node -e "console.log(process.execPath)"', confined: true },
  ];
}

// The commands' outcomes in a folder: every probe as expected, the files written only where
// they may be. `x11Closed`: the kernel closes the display's abstract socket too.
async function expectProbes(app, project, places, { confined, x11Closed }) {
  for (const probe of probes(places, app.pid)) {
    if (probe.x11 && confined && !x11Closed) continue; // said in the pill's tooltip instead
    const { ok, output } = await run(app, project, probe.command);
    const expected = confined ? probe.confined : true;
    assert.equal(ok, expected, `${probe.what}: ${confined ? 'confined' : 'unconfined'}, output: ${output}`);
    if (probe.file) assert.equal(existsSync(probe.file), expected, `${probe.what}: the file`);
  }
}

e2eTest('a confined agent changes only its folder and reaches nothing of the desktop; lifted, the same commands work', async () => {
  let places;
  let nodeBin;
  const { app, home, project } = await openWorkspace({
    prepare: (h) => {
      places = furnish(h);
      nodeBin = nodeUnderHome(h);
      return { PATH: `${nodeBin}:${process.env.PATH}` };
    },
  });
  try {
    const first = await started(app, project);
    assert.ok(first.confinement, 'confined by default');
    assert.equal(first.confinement.writable[0], project);
    assert.equal(await inPage(app, "document.getElementById('limit')?.textContent"), 'Only this folder');

    await expectProbes(app, project, places, { confined: true, x11Closed: first.confinement.x11_closed });
    assert.equal(existsSync(join(project, 'inside.txt')), true);
    assert.equal(existsSync(join(places.real, '.cache', 'agent-cache.txt')), true);
    assert.equal(existsSync(SCRATCH), false, 'the agent\'s /tmp is its own');
    assert.doesNotMatch((await run(app, project, 'ls -A ~/.ssh')).output, /id_test/, 'the keys are hidden');
    assert.equal((await run(app, project, 'node -e "console.log(process.execPath)"')).output.trim(), join(nodeBin, 'node'));
    // The user's service manager cannot start anything outside (where one runs for the tests).
    if (spawnSync('systemd-run', ['--user', '--collect', '--wait', 'true']).status === 0) {
      const outside = await run(app, project, 'systemd-run --user --collect --wait true');
      assert.equal(outside.ok, false, outside.output);
    }

    // A job left behind in a session of its own ends with the agent.
    await run(app, project, 'setsid sleep 600 >/dev/null 2>&1 &');
    await waitFor(() => agentsOf(home).some((p) => / sleep 600$/.test(p)), { what: 'the job running' });
    await invoke(app, 'computer_stop', { folder: project });
    await waitFor(() => agentsOf(home).length === 0, { timeout: 5000, what: 'nothing of the stopped tree left' });

    // Lifted from the menu: the agent restarts, unconfined, and every command works.
    await clickAt(...(await screenCentre(app, '#folders .open')));
    await waitFor(() => inPage(app, "!!document.querySelector('.welcome')"), { what: 'the agent back' });
    await moreMenu(app, 'Allow changes outside this folder');
    await waitFor(async () => (await started(app, project))?.confinement === null, { what: 'an unconfined launch' });
    await waitFor(() => inPage(app, "document.getElementById('limit')?.textContent === 'Whole computer'"),
      { what: 'the pill saying so' });
    for (const file of [join(places.real, 'outside.txt'), join(places.other, 'x.txt')]) assert.equal(existsSync(file), false);
    await expectProbes(app, project, places, { confined: false });
    assert.equal((await run(app, project, 'ls -A ~/.ssh')).output.trim(), 'id_test');
    assert.equal(readFileSync(SCRATCH, 'utf8'), 'x\n');
  } finally {
    await app.kill();
    rmSync(SCRATCH, { force: true });
  }
  assert.deepEqual(agentsOf(home), [], 'no agent outlives the program');
});

e2eTest('where bubblewrap cannot run, the agent is not started until the user lifts the limit for the folder', async () => {
  const { app, home, project } = await openComputerWindow({ env: { AMBRISA_TEST_BWRAP: '/bin/false' } });
  try {
    await clickAt(...(await screenCentre(app, '#folders .open')));
    await waitFor(() => inPage(app, "document.getElementById('emptyH').textContent === 'This computer cannot keep the agent inside this folder'"),
      { what: 'the screen saying so' });
    assert.match(await inPage(app, "document.getElementById('empty').textContent"), /bwrap ended with code 1/);
    assert.deepEqual(agentsOf(home), [], 'no agent runs');
    assert.equal((await invoke(app, 'computer_state', { folder: null })).value.folders[0].confined, true);

    await waitFor(() => inPage(app, `(() => {
      const b = [...document.querySelectorAll('#emptyBody button')].find((e) => e.textContent === 'Start without the folder limit');
      if (b) b.dataset.testTarget = '1';
      return !!b; })()`), { what: 'the button' });
    await clickAt(...(await screenCentre(app, '#emptyBody button[data-test-target]')));
    await waitFor(() => inPage(app, "!!document.querySelector('.welcome')"), { what: 'the agent started' });
    assert.equal((await started(app, project)).confinement, null);
    assert.equal((await invoke(app, 'computer_state', { folder: null })).value.folders[0].confined, false);
    assert.ok(agentsOf(home).length > 0);
  } finally {
    await app.kill();
  }
});
