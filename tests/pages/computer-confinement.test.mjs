// What the agent may change: the header pill from each launch's "started" (live and replayed), the
// browser pill of an agent kept inside its folder, the More menu's choice of the folder's limit,
// and the screen of a start that could not keep the agent inside the folder.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openComputer, openReadyComputer, pagesInChromium } from './harness.mjs';

const A = '/home/ada/alpha';
const READY = { type: 'ready', sessions: [], commands: [], presets: {}, models: [{ id: 'm', name: 'M' }], model: 'm', email: 'ada@example.com', mode: 'forge' };
const KEPT = { writable: [A, '/tmp', '/home/ada/.cache/ambrisa'], x11_closed: true };
const WARNING_COLOUR = 'rgb(216, 121, 107)';

const entry = (flags = {}) => ({ path: A, running: true, busy: false, waiting: false, ...flags });
const folderState = (folders, german = false) => ({ german, platform: 'linux', folders, log: [] });
const started = (confinement) => ({ type: 'started', folder: A, confinement });
const amb = (page, messages) => page.evaluate(([list, f]) => list.forEach((m) => window.__amb(m, f)), [messages, A]);
const setAnswer = (page, key, answer) => page.evaluate(([k, a]) => { window.__answers[k] = a; }, [key, answer]);
// Calls of `command`; of computer_send only those whose message is of `type`, when given.
const count = ([command, type]) =>
  window.__calls.filter((c) => c.command === command && (type === null || c.args.msg?.type === type)).length;
const countOf = (page, command, type = null) => page.evaluate(count, [command, type]);
const waitForCount = (page, command, least, type = null) =>
  page.waitForFunction(
    ([c, t, n]) => window.__calls.filter((x) => x.command === c && (t === null || x.args.msg?.type === t)).length >= n,
    [command, type, least],
  );
// The calls that choose the limit and start agents, in the order the page made them.
const limitAndStarts = (page) => page.evaluate(() => window.__calls
  .filter((c) => c.command === 'computer_set_confined' || c.command === 'computer_start')
  .map((c) => [c.command, c.args]));

function header(page) {
  return page.evaluate((warning) => {
    const limit = document.getElementById('limit');
    const browser = document.getElementById('browser');
    return {
      pill: limit.hidden ? null : { text: limit.textContent, title: limit.title, warning: getComputedStyle(limit).color === warning },
      browserHeld: browser.getAttribute('aria-disabled') === 'true',
      browserTitle: browser.title,
    };
  }, WARNING_COLOUR);
}

function screenOf(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      h: $('emptyH').textContent,
      p: $('emptyP').textContent,
      pre: $('emptyBody').querySelector('pre')?.textContent ?? null,
      buttons: [...$('emptyBody').querySelectorAll('button')].map((b) => b.textContent),
      note: $('emptyNote').hidden ? null : $('emptyNote').textContent,
    };
  });
}

async function menuLabels(page) {
  await page.click('#more');
  return page.$$eval('#menu .item', (items) => items.map((b) => b.textContent));
}

describe('what the agent may change, in chromium', () => {
  const pages = pagesInChromium();

  const BROWSER = 'Ambrisa uses a visible browser on this computer';
  const HELD = 'The agent is kept inside its folder and cannot open a browser on this desktop.';
  // Each launch's "started" decides; one that says nothing shows no pill.
  const cases = [
    ['kept inside, display closed', KEPT,
      { text: 'Only this folder', title: `The agent can change only:\n${A}\n/tmp\n/home/ada/.cache/ambrisa`, warning: false }, true],
    ['kept inside, display reachable', { writable: [A], x11_closed: false },
      { text: 'Only this folder', title: `The agent can change only:\n${A}\nOn this kernel, X11 programs the agent starts can still reach the display.`, warning: false }, true],
    ['whole computer', null, { text: 'Whole computer', title: 'The agent can change anything you can.', warning: true }, false],
    ['not reported', undefined, null, false],
  ];

  test('the header pill follows each launch, live and from a replayed log; a kept agent\'s browser pill sends nothing', async () => {
    const page = await openReadyComputer(pages, { folder: A });
    assert.deepEqual(await header(page), { pill: null, browserHeld: false, browserTitle: BROWSER }, 'nothing reported yet');

    for (const [name, confinement, pill, held] of cases) {
      await amb(page, [started(confinement), READY]);
      assert.deepEqual(await header(page), { pill, browserHeld: held, browserTitle: held ? HELD : BROWSER }, `live: ${name}`);
      // The web pill's send fences the browser pill's: sends go out as the click is handled.
      const before = await countOf(page, 'computer_send');
      await page.click('#browser', { force: true }); // a held pill is not "enabled" to the test tool
      await page.click('#web');
      await waitForCount(page, 'computer_send', before + (held ? 1 : 2));
      const sent = await page.evaluate((n) => window.__calls.filter((c) => c.command === 'computer_send').slice(n).map((c) => c.args.msg.key), before);
      assert.deepEqual(sent, held ? ['web'] : ['browser', 'web'], `live: ${name}`);
    }

    // Opening the folder again finds its agent running and replays the launch's log.
    await setAnswer(page, 'computer_start', { value: false });
    await page.evaluate(() => { window.__agent = {}; });
    for (const [i, [name, confinement, pill, held]] of cases.entries()) {
      await setAnswer(page, `computer_state:${A}`, { value: { folders: [entry()], log: [started(confinement), READY] } });
      await page.click('#folders .folder .open');
      await waitForCount(page, 'computer_send', i + 1, 'commands');
      assert.deepEqual(await header(page), { pill, browserHeld: held, browserTitle: held ? HELD : BROWSER }, `replayed: ${name}`);
    }

    const german = await openReadyComputer(pages, {
      folder: A, locale: 'de-DE', german: true, agent: { computer_start: [started({ writable: [A], x11_closed: false }), READY] },
    });
    assert.deepEqual(await header(german), {
      pill: {
        text: 'Nur dieser Ordner',
        title: `Der Agent kann nur ändern:\n${A}\nAuf diesem Kernel können X11-Programme des Agenten den Bildschirm trotzdem erreichen.`,
        warning: false,
      },
      browserHeld: true,
      browserTitle: 'Der Agent wird in seinem Ordner gehalten und kann auf diesem Desktop keinen Browser öffnen.',
    });
    await amb(german, [started(null), READY]);
    assert.deepEqual((await header(german)).pill, { text: 'Ganzer Computer', title: 'Der Agent kann alles ändern, was du ändern kannst.', warning: true });
  });

  test('the More menu lifts or restores the folder\'s limit, then restarts its agent; a refused change restarts nothing', async () => {
    const LIFT = 'Allow changes outside this folder';
    const KEEP = 'Keep the agent inside this folder';
    const cases = [
      // name, the launch's confinement, the folder's stored choice, the entry, the choice sent
      ['a kept launch', KEPT, true, LIFT, false],
      ['the launch wins over the stored choice', null, true, KEEP, true],
      ['a launch that says nothing: the stored choice', undefined, false, KEEP, true],
    ];
    for (const [name, confinement, confined, label, sent] of cases) {
      const page = await openReadyComputer(pages, {
        folder: A,
        answers: { computer_state: { value: folderState([entry({ confined })]) }, computer_set_confined: { value: null } },
        agent: { computer_start: [started(confinement), READY] },
      });
      assert.deepEqual((await menuLabels(page)).slice(-3), [label, 'Restart agent', 'Stop the agent in this folder'], name);
      assert.equal(await page.isVisible('#folders .wide'), !confined, `${name}: the folder's mark`);
      await page.click(`#menu .item:has-text("${label}")`);
      await waitForCount(page, 'computer_start', 2);
      assert.deepEqual(await limitAndStarts(page), [
        ['computer_start', { folder: A, restart: false }],
        ['computer_set_confined', { folder: A, confined: sent }],
        ['computer_start', { folder: A, restart: true }],
      ], name);
      await page.waitForSelector('.welcome');
    }

    const page = await openReadyComputer(pages, {
      folder: A, locale: 'de-DE', german: true,
      answers: { computer_set_confined: { error: 'unknown folder' } },
      agent: { computer_start: [started(KEPT), READY] },
    });
    await menuLabels(page);
    await page.click('#menu .item:has-text("Änderungen außerhalb dieses Ordners erlauben")');
    await page.waitForSelector('#items .err');
    assert.equal(await page.textContent('#items .err'), 'unknown folder');
    assert.deepEqual(await limitAndStarts(page), [
      ['computer_start', { folder: A, restart: false }],
      ['computer_set_confined', { folder: A, confined: false }],
    ]);
    assert.equal(await page.isVisible('#chat'), true, 'the conversation stays');
  });

  test('a start that cannot keep the agent inside its folder starts it without the limit only when the user asks', async () => {
    const reason = 'bubblewrap cannot create its namespaces here.';
    const page = await openComputer(pages, {
      answers: { computer_state: { value: folderState([entry()]) }, computer_start: { error: `no-confinement: ${reason}` }, computer_send: { value: null } },
    });
    const heading = 'This computer cannot keep the agent inside this folder';
    await page.waitForFunction((h) => document.getElementById('emptyH').textContent === h, heading);
    const screen = { h: heading, p: reason, pre: null, buttons: ['Start without the folder limit', 'Try again'], note: null };
    assert.deepEqual(await screenOf(page), screen);

    // Try again keeps the limit.
    await page.click('#emptyBody button:has-text("Try again")');
    await waitForCount(page, 'computer_start', 2);
    await page.waitForFunction((h) => document.getElementById('emptyH').textContent === h, heading);
    // A refused choice is shown and starts nothing.
    await setAnswer(page, 'computer_set_confined', { error: 'not allowed' });
    await page.click('#emptyBody button.primary');
    await page.waitForSelector('#emptyNote:not([hidden])');
    assert.deepEqual(await screenOf(page), { ...screen, note: 'not allowed' });

    await setAnswer(page, 'computer_set_confined', { value: null });
    await setAnswer(page, 'computer_start', { value: true });
    await page.evaluate((msgs) => { window.__agent.computer_start = msgs; }, [started(null), READY]);
    await page.click('#emptyBody button.primary');
    await page.waitForSelector('.welcome');
    assert.deepEqual(await limitAndStarts(page), [
      ['computer_start', { folder: A, restart: false }],
      ['computer_start', { folder: A, restart: true }],
      ['computer_set_confined', { folder: A, confined: false }],
      ['computer_set_confined', { folder: A, confined: false }],
      ['computer_start', { folder: A, restart: true }],
    ]);
    assert.equal((await header(page)).pill.text, 'Whole computer');

    // A reason of several lines is kept as written.
    const german = await openComputer(pages, {
      locale: 'de-DE',
      answers: { computer_state: { value: folderState([entry()], true) }, computer_start: { error: 'no-confinement:\nbwrap fehlt.\nBitte das Paket bubblewrap installieren.\n' } },
    });
    const germanHeading = 'Dieser Computer kann den Agenten nicht in diesem Ordner halten';
    await german.waitForFunction((h) => document.getElementById('emptyH').textContent === h, germanHeading);
    assert.deepEqual(await screenOf(german), {
      h: germanHeading, p: '', pre: 'bwrap fehlt.\nBitte das Paket bubblewrap installieren.',
      buttons: ['Ohne Ordnergrenze starten', 'Erneut versuchen'], note: null,
    });
    assert.deepEqual(await limitAndStarts(german), [['computer_start', { folder: A, restart: false }]], 'nothing started or changed by itself');
  });
});
