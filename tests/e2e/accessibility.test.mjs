// What a screen reader meets in the real program, read through AT-SPI as Orca reads it: an
// approval card arriving in the Computer window is a group named by its heading with named Yes and
// No buttons, and the assertive live region's children-changed event arrives with it; the quick
// popup's text area and buttons are named. The session's accessibility bus is started here, as a
// desktop session starts it.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { e2eTest, startApp, waitFor, windowState, key, type } from './lib/harness.mjs';
import { inPage, openWorkspace } from './lib/workspace.mjs';

const run = promisify(execFile);
const ATSPI = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'atspi', 'atspi.py');
// Debian's Python, which has the AT-SPI bindings (python3-pyatspi).
const PYTHON = '/usr/bin/python3';

/** The accessibility bus of the session, as a desktop starts it; stop() ends it. */
async function accessibilityBus() {
  const launcher = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], { stdio: 'ignore' });
  await waitFor(async () => {
    try {
      await run('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
        '--method', 'org.a11y.Bus.GetAddress']);
      return true;
    } catch {
      return false;
    }
  }, { what: 'the accessibility bus' });
  return { stop: () => launcher.kill('SIGTERM') };
}

/** The accessibles of the program's window named `window`, in tree order. */
async function tree(app, window) {
  const { stdout } = await run(PYTHON, [ATSPI, 'tree', String(app.pid), window], { maxBuffer: 32 << 20 });
  return stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

/** The children of the node at `index` of a tree listing. */
function childrenOf(nodes, index) {
  const out = [];
  for (let i = index + 1; i < nodes.length && nodes[i].depth > nodes[index].depth; i++) out.push(nodes[i]);
  return out;
}

/** A watcher of the program's children-changed:add events; events() is what it saw so far. */
async function watchEvents(app) {
  const child = spawn(PYTHON, [ATSPI, 'watch', String(app.pid)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const seen = [];
  let ready = false;
  createInterface({ input: child.stdout }).on('line', (line) => {
    const event = JSON.parse(line);
    if (event.ready) ready = true;
    else seen.push(event);
  });
  await waitFor(() => ready, { what: 'the event watcher listening' });
  return { events: () => seen, stop: () => { child.stdin.end(); child.kill('SIGTERM'); } };
}

const isLive = (node, politeness) =>
  node.attributes.live === politeness || node.attributes['container-live'] === politeness;

e2eTest('an arriving approval card is a named group with named buttons, announced by the assertive region; the popup is named', async () => {
  const bus = await accessibilityBus();
  let watcher;
  const { app, home } = await openWorkspace();
  try {
    watcher = await watchEvents(app);
    await type('write notes.txt with hello');
    await key('Return');
    await waitFor(() => inPage(app, "!!document.querySelector('#items .card .cardrow .primary')"), { what: 'the approval card' });
    // Named and described by the elements the card points at.
    const heading = await inPage(app, "document.getElementById(document.querySelector('#items .card').getAttribute('aria-labelledby')).textContent");
    const title = await inPage(app, "document.getElementById(document.querySelector('#items .card').getAttribute('aria-describedby')).textContent");

    const nodes = await waitFor(async () => {
      const found = await tree(app, 'Ambrisa Computer');
      return found.some((n) => n.name === heading && /panel|grouping/.test(n.role)) && found;
    }, { what: `a group named "${heading}" in the accessibility tree` });
    const index = nodes.findIndex((n) => n.name === heading && /panel|grouping/.test(n.role));
    assert.equal(nodes[index].description, title, 'described by its title');
    const buttons = childrenOf(nodes, index).filter((n) => n.role === 'push button').map((n) => n.name);
    assert.ok(buttons.includes('Yes') && buttons.includes('No'), `buttons: ${buttons.join(', ')}`);

    const announced = await waitFor(() => watcher.events().find((e) =>
      e.source && isLive(e.source, 'assertive') && e.child_text.includes(title)),
    { what: 'the assertive region announcing the card' });
    assert.ok(announced);

    // Every button of the window has a name a screen reader can say.
    const unnamed = nodes.filter((n) => n.role === 'push button' && n.name.trim() === '' && n.states.includes('showing'));
    assert.deepEqual(unnamed, []);

    // The quick popup: its text area and its buttons are named.
    const ask = startApp({ home, args: ['ambrisa://ask'] });
    assert.equal((await ask.exited).code, 0);
    await waitFor(async () => (await windowState(app.controlSocket, 'quick')).visible, { what: 'the popup' });
    const quickTitle = 'Ambrisa quick ask';
    const popup = await waitFor(async () => {
      const found = await tree(app, quickTitle);
      return found.some((n) => n.role === 'push button') && found;
    }, { what: 'the popup in the accessibility tree' });
    const area = popup.find((n) => /entry|text/.test(n.role) && n.states.includes('editable'));
    assert.ok(area && area.name.trim() !== '', `the text area is named: ${JSON.stringify(area)}`);
    assert.deepEqual(popup.filter((n) => n.role === 'push button' && n.name.trim() === '').map((n) => n.description), []);
  } finally {
    watcher?.stop();
    await app.kill();
    bus.stop();
  }
});
