// Pages cannot borrow rights they do not have: a page that is leaving the main window is never
// answered as the page that comes, addresses leave the program only as web, mail or telephone
// links, and a page whose process dies comes back (or gives up with a message).
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { after, before } from 'node:test';
import {
  e2eTest, evalIn, waitForMainPath, startApp, startService, tmpHome, recorderEnv, readOpened,
  waitFor, windowState, key, type, sleep, focusedQuick,
} from './lib/harness.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

const spyRecords = async () => (await service.records()).filter((r) => r.kind === 'spy');

e2eTest('a page calling while the main window is navigated to the chat never gets the chat page\'s answers', async () => {
  await service.reset();
  const app = startApp({ home: tmpHome() });
  try {
    await waitForMainPath(app, service, '/chat');
    const spy = `https://127.0.0.1:${service.framePort}/caller-spy`;
    await evalIn(app.controlSocket, 'main', `location.href = ${JSON.stringify(spy)}; true`);
    await waitFor(async () => (await spyRecords()).some((r) => r.refused === 50),
      { what: 'the other site calling in a loop and being refused' });

    // The chat page answers slowly, so the other site keeps calling for a good while after the
    // load has started: its calls in that time must not count as the chat page's.
    await service.setConfig({ delay: { '/chat': 2500 } });
    await key('ctrl+alt+space');
    await focusedQuick(app);
    const question = 'Which rights does a leaving page keep?';
    await type(question);
    await key('Return');

    const taken = await waitFor(async () => (await service.records()).find((r) => r.kind === 'bridge'
      && r.command === 'desktop_take_pending' && r.ok && r.value), { what: 'the chat page took the question', timeout: 30000 });
    assert.equal(taken.page, '/chat');
    assert.equal(taken.value.text, question);
    const spied = await spyRecords();
    assert.deepEqual(spied.filter((r) => r.answered), [], 'the other site got no answer');
    const leaving = spied.find((r) => r.leaving);
    if (leaving) assert.ok(leaving.refused >= 50, 'it kept calling until it left');
  } finally {
    await app.kill();
    await service.setConfig({});
  }
});

e2eTest('the chat page opens links after an await; other handlers are refused', async () => {
  await service.reset();
  const home = tmpHome();
  const app = startApp({ home, env: recorderEnv(home) });
  try {
    await waitForMainPath(app, service, '/chat');

    // No click: the script opens the link once a promise has settled, as a chat page does.
    const docs = `${service.url}/developers?after=await`;
    await evalIn(app.controlSocket, 'main',
      `(async () => { await new Promise((r) => setTimeout(r, 300)); window.open(${JSON.stringify(docs)}); })(); true`);
    await waitFor(() => readOpened(home).includes(docs), { what: 'the link handed to the browser' });

    // WebKit itself keeps https pages away from file: addresses; any other scheme would reach
    // whatever program claims it.
    await evalIn(app.controlSocket, 'main', "location.href = 'smb://attacker.example/share'; true");
    await app.waitForLine(/not handing a "smb:" address from the main window/);

    await sleep(500);
    assert.equal((await windowState(app.controlSocket)).url, `${service.url}/chat`);
    assert.deepEqual(readOpened(home), [docs], 'the share did not leave the program');
  } finally {
    await app.kill();
  }
});

/** The program's web page processes: descendants of its pid named by WebKit. */
function webProcesses(rootPid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const comm = readFileSync(`/proc/${name}/comm`, 'utf8').trim();
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(name), comm });
    } catch { /* gone meanwhile */ }
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      if (child.comm.startsWith('WebKitWebProces')) found.push(child.pid);
      walk(child.pid);
    }
  };
  walk(rootPid);
  return found;
}

function killWebProcesses(app) {
  const pids = webProcesses(app.pid);
  assert.ok(pids.length > 0, 'the program runs web processes');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  return pids;
}

const quickPageAlive = (app) => waitFor(async () => {
  try {
    return await evalIn(app.controlSocket, 'quick', "document.readyState === 'complete' && !!document.getElementById('q')");
  } catch { return false; }
}, { what: 'the popup page loaded again' });

e2eTest('pages whose process is killed come back; a page that keeps dying shows a message instead', async () => {
  await service.reset();
  const app = startApp({ home: tmpHome() });
  try {
    await waitForMainPath(app, service, '/chat');
    await quickPageAlive(app);

    const first = killWebProcesses(app);
    await app.waitForLine(/the page of the main window ended; loading it again/);
    await waitFor(() => first.every((pid) => !webProcesses(app.pid).includes(pid)), { what: 'the old processes gone' });
    await waitForMainPath(app, service, '/chat');
    await quickPageAlive(app);
    // The popup works again with its new page.
    await key('ctrl+alt+space');
    await focusedQuick(app);
    await key('Escape');

    // Two more ends within the minute: the third is one too many.
    for (let round = 0; round < 2; round += 1) {
      const before = app.stderr.filter((l) => l.includes('the page of the main window ended')).length;
      await waitFor(() => webProcesses(app.pid).length > 0, { what: 'web processes running' });
      killWebProcesses(app);
      await waitFor(() => app.stderr.filter((l) => l.includes('the page of the main window ended')).length > before,
        { what: `end ${round + 2} noticed` });
      if (round === 0) await waitForMainPath(app, service, '/chat');
    }
    await app.waitForLine(/the page of the main window ended 3 times within 60 seconds; it is not loaded again/);
    const text = await waitFor(async () => {
      try {
        const body = await evalIn(app.controlSocket, 'main', 'document.body ? document.body.textContent : ""');
        return body.includes('stopped working') && body;
      } catch { return false; }
    }, { what: 'the message in the main window' });
    assert.match(text, /Quit Ambrisa and start it again/);
    assert.equal(app.running, true, 'the program itself runs on');
  } finally {
    await app.kill();
  }
});
