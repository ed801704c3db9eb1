// Pages cannot borrow rights they do not have: a page that is leaving the main window is never
// answered as the page that comes, addresses leave the program only as web, mail or telephone
// links and only by the user's click or the chat page's own script (never a frame's or another
// site's), nothing is ever saved as a download, the windows of our own pages keep to them, and
// a page whose process dies comes back (or gives up with a message).
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import {
  e2eTest, evalIn, waitForMainPath, startApp, startService, tmpHome, recorderEnv, readOpened,
  waitFor, windowState, key, type, sleep, focusedQuick, focusedWindow, hiddenWindow, clickAt, webProcesses,
} from './lib/harness.mjs';
import { COMPUTER_TITLE } from './lib/workspace.mjs';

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

e2eTest('the chat page opens a link by script 1.5 s after loading; other handlers are refused', async () => {
  await service.reset();
  const home = tmpHome();
  const app = startApp({ home, env: recorderEnv(home) });
  try {
    await waitForMainPath(app, service, '/chat');

    // Test set-up: the chat page variant that opens the link by its own timer, with no click.
    const docs = `${service.url}/developers?after=timer`;
    const chat = `/chat?open=${encodeURIComponent(docs)}`;
    await evalIn(app.controlSocket, 'main', `location.href = ${JSON.stringify(chat)}; true`);
    await waitForMainPath(app, service, chat);
    await waitFor(() => readOpened(home).includes(docs), { what: 'the link handed to the browser',
      seen: async () => (await service.records()).filter((r) => r.kind === 'opened-after') });

    // WebKit itself keeps https pages away from file: addresses; any other scheme would reach
    // whatever program claims it.
    await evalIn(app.controlSocket, 'main', "location.href = 'smb://attacker.example/share'; true");
    await app.waitForLine(/not handing a "smb:" address from the main window/);

    await sleep(500);
    assert.equal((await windowState(app.controlSocket)).url, `${service.url}${chat}`);
    assert.deepEqual(readOpened(home), [docs], 'the share did not leave the program');
  } finally {
    await app.kill();
  }
});

e2eTest('clicks by script and a frame of another site launch nothing; the user\'s click does', async () => {
  await service.reset();
  const home = tmpHome();
  const app = startApp({ home, env: recorderEnv(home) });
  try {
    await waitForMainPath(app, service, '/chat');

    // A frame inside the chat page navigates itself to our own link, with no click.
    const framed = `/chat?framesrc=${encodeURIComponent('/frame-navigate?to=ambrisa://computer')}`;
    await evalIn(app.controlSocket, 'main', `location.href = ${JSON.stringify(framed)}; true`);
    await waitFor(async () => (await service.records()).some((r) => r.kind === 'frame-navigate'),
      { what: 'the frame about to navigate' });
    await sleep(1500);
    assert.equal((await windowState(app.controlSocket, 'computer')).exists, false, 'no Computer window');

    // A page of another site clicks a mail link and submits a mail form by script.
    const foreign = `https://127.0.0.1:${service.framePort}/script-click`;
    await evalIn(app.controlSocket, 'main', `location.href = ${JSON.stringify(foreign)}; true`);
    await waitFor(async () => (await service.records()).some((r) => r.kind === 'script-click'),
      { what: 'the scripted clicks done' });
    await sleep(1000);
    assert.deepEqual(readOpened(home), [], 'nothing opened without the user');

    // The user's own click on that page's link still goes to the mail program.
    const w = await windowState(app.controlSocket);
    assert.equal(w.url, foreign);
    await clickAt(w.x + 160, w.y + 180);
    await waitFor(() => readOpened(home).includes('mailto:clicked@example.invalid'), { what: 'the clicked link handed over' });
    assert.deepEqual(readOpened(home), ['mailto:clicked@example.invalid']);
  } finally {
    await app.kill();
  }
});

/** Files under `dir` (sockets and other special files left out), recursively. */
function filesUnder(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...filesUnder(path));
    else if (entry.isFile()) found.push(path);
  }
  return found;
}

e2eTest('nothing a page or a frame of the chat page sends as an attachment is saved under home', async () => {
  await service.reset();
  const home = tmpHome();
  const app = startApp({ home });
  const refusals = () => app.stderr.filter((l) => /not saving a file sent to the main window/.test(l)).length;
  try {
    await waitForMainPath(app, service, '/chat');

    await evalIn(app.controlSocket, 'main', "location.href = '/attachment?name=page-attachment.txt'; true");
    await waitFor(() => refusals() === 1, { what: 'the page\'s attachment refused' });
    const framed = `/chat?framesrc=${encodeURIComponent('/attachment?name=frame-attachment.txt')}`;
    await evalIn(app.controlSocket, 'main', `location.href = ${JSON.stringify(framed)}; true`);
    await waitForMainPath(app, service, framed);
    await waitFor(() => refusals() === 2, { what: 'the frame\'s attachment refused' });
    // A link that asks to be saved becomes a download, which is cancelled.
    await evalIn(app.controlSocket, 'main', `(() => { const a = document.createElement('a');
      a.href = '/attachment?name=download-attribute.txt'; a.download = 'download-attribute.txt';
      document.body.append(a); a.click(); return true; })()`);
    await app.waitForLine(/cancelled a download in the main window; the program offers no downloads/);

    await sleep(1000);
    const saved = filesUnder(home).filter((file) => file.includes('attachment')
      || (statSync(file).size < 4 << 20 && readFileSync(file).includes('ambrisa attachment')));
    assert.deepEqual(saved, []);
    assert.equal((await windowState(app.controlSocket)).url, `${service.url}${framed}`);
  } finally {
    await app.kill();
  }
});

e2eTest('the popup and the Computer window keep to our own pages; a hook runs only in its own page', async () => {
  await service.reset();
  const home = tmpHome();
  const app = startApp({ home, args: ['--hidden'], env: recorderEnv(home) });
  try {
    await windowState(app.controlSocket, 'main');
    const second = startApp({ home, args: ['ambrisa://computer'] });
    assert.equal((await second.exited).code, 0);
    await focusedWindow(app, 'computer', COMPUTER_TITLE);

    // A web page never loads in the Computer window. WebKit runs a script of the control channel
    // as the user's own action, so this stands for the user following a web link: the address
    // goes to the browser, and nothing is asked of the network from the window.
    const developers = `${service.url}/developers?from=computer`;
    await evalIn(app.controlSocket, 'computer', `location.href = ${JSON.stringify(developers)}; true`);
    await waitFor(() => readOpened(home).includes(developers), { what: 'the link handed to the browser' });
    assert.equal((await windowState(app.controlSocket, 'computer')).url, 'app://localhost/computer.html');
    assert.ok(!(await service.requests()).some((r) => r.path.includes('from=computer')), 'not loaded in the window');

    // The popup's hook runs in the popup's page...
    await quickPageAlive(app);
    const countShown = `window.__shown = 0; { const own = window.__quickShown;
      window.__quickShown = (...a) => { window.__shown += 1; return own && own(...a); }; } true`;
    await evalIn(app.controlSocket, 'quick', countShown);
    await key('ctrl+alt+space');
    await focusedQuick(app);
    await waitFor(() => evalIn(app.controlSocket, 'quick', 'window.__shown === 1'), { what: 'the hook called' });
    await key('Escape');
    await hiddenWindow(app, 'quick');

    // ...but not in another of our pages loaded into the popup, which is not trusted there either.
    await evalIn(app.controlSocket, 'quick', "location.href = 'app://localhost/computer.html'; true");
    await waitFor(async () => (await windowState(app.controlSocket, 'quick')).url === 'app://localhost/computer.html'
      && evalIn(app.controlSocket, 'quick', "document.readyState === 'complete'"), { what: 'the other page in the popup' });
    await evalIn(app.controlSocket, 'quick', countShown);
    await key('ctrl+alt+space');
    await waitFor(async () => (await windowState(app.controlSocket, 'quick')).visible, { what: 'the popup shown' });
    await sleep(500);
    assert.equal(await evalIn(app.controlSocket, 'quick', 'window.__shown'), 0);
    await evalIn(app.controlSocket, 'quick', `window.AmbrisaDesktop.invoke('quick_info', {})
      .then(() => { window.__info = 'answered'; }, (e) => { window.__info = String(e && e.message || e); }); true`);
    assert.equal(await waitFor(() => evalIn(app.controlSocket, 'quick', 'window.__info ?? null'),
      { what: 'quick_info answered' }), 'not allowed');
  } finally {
    await app.kill();
  }
});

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

// Start of a process in clock ticks since boot (field 22 of /proc/<pid>/stat).
const startedAt = (pid) => Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[19]);

e2eTest('our own pages share one web process, the chat page keeps its own; when the shared one ends, each of its windows comes back', async () => {
  await service.reset();
  const home = tmpHome();
  const app = startApp({ home });
  try {
    await waitForMainPath(app, service, '/chat');
    await quickPageAlive(app);
    const opener = startApp({ home, args: ['ambrisa://computer'] });
    await opener.exited;
    await focusedWindow(app, 'computer', COMPUTER_TITLE);
    const computerPageAlive = () => waitFor(async () => {
      try {
        return await evalIn(app.controlSocket, 'computer', "document.readyState === 'complete' && !!window.AmbrisaDesktop");
      } catch { return false; }
    }, { what: 'the Computer window\'s page loaded' });
    await computerPageAlive();
    // Three windows, two processes: the chat page's and the one of our pages. Every page is
    // loaded, so its process runs; one that is still on its way out must be gone within the wait.
    const pids = await waitFor(() => { const now = webProcesses(app.pid); return now.length === 2 && now; },
      { what: 'two web processes', seen: () => webProcesses(app.pid).join(' ') });

    // The chat page loads first; the popup's page waits until the chat page is on its way, so the
    // shared process is the later one.
    const shared = pids.reduce((a, b) => (startedAt(a) > startedAt(b) ? a : b));
    const ends = (label) => app.stderr.filter((l) => l.includes(`the page of the ${label} window ended`)).length;
    process.kill(shared, 'SIGKILL');
    await app.waitForLine(/the page of the quick window ended; loading it again/);
    await app.waitForLine(/the page of the computer window ended; loading it again/);
    await quickPageAlive(app);
    await computerPageAlive();
    assert.equal(ends('main'), 0, 'the chat page lived on');
    assert.equal(await evalIn(app.controlSocket, 'main', 'location.pathname'), '/chat');
    assert.equal(webProcesses(app.pid).length, 2, 'the pages came back in one process again');
  } finally {
    await app.kill();
  }
});
