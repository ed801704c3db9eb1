import assert from 'node:assert/strict';
import { cp, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import {
  PAGES_ORIGIN,
  SERVICE_ORIGIN,
  buildPages,
  captureProbes,
  launchChromium,
  removeDir,
  serveServicePages,
  servePages,
  watchForFaults,
} from './harness.mjs';
import { announcements, recordAnnouncements } from './live.mjs';

const START = `${PAGES_ORIGIN}/index.html`;
const GERMAN = {
  lang: 'de',
  title: 'Ambrisa',
  eyebrow: 'Offline',
  h: 'Keine Verbindung',
  t: 'Ambrisa braucht eine Internetverbindung. Ihre Chats bleiben sicher auf dem Server.',
  b: 'Erneut versuchen',
};
const ENGLISH = {
  lang: 'en',
  title: 'Ambrisa',
  eyebrow: 'Offline',
  h: 'No connection',
  t: 'Ambrisa needs an internet connection. Your chats stay safe on the server.',
  b: 'Try again',
};

describe('start page in chromium', () => {
  let dir;
  let browser;
  const contexts = [];

  before(async () => {
    dir = await buildPages(SERVICE_ORIGIN);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await removeDir(dir);
  });

  // Opens the start page with its probe held back; the caller answers it.
  async function open({ hash = '', locale = 'en-US', reducedMotion = 'no-preference', fakeClock = false, from = dir } = {}) {
    const context = await browser.newContext({ locale, reducedMotion });
    contexts.push(context);
    const page = await context.newPage();
    const faults = await watchForFaults(page);
    await page.addInitScript(recordAnnouncements);
    await servePages(page, from);
    await serveServicePages(page);
    const probes = await captureProbes(page);
    if (fakeClock) {
      await page.clock.install({ time: 0 });
      await page.clock.pauseAt(1000);
    }
    // A new tab already holds about:blank in its history; replacing it makes
    // the start page the first entry, as in the program's fresh web view.
    await page.evaluate((url) => location.replace(url), START + hash);
    await page.waitForURL(START + hash);
    assert.equal(await page.evaluate(() => history.length), 1);
    const panelVisible = () => page.locator('#m').isVisible();
    return { page, faults, probes, panelVisible };
  }

  afterEach(async () => {
    for (const context of contexts.splice(0)) await context.close();
  });

  async function landsOn(page, url) {
    await page.waitForURL(url, { timeout: 5000 });
    assert.equal(await page.evaluate(() => history.length), 1, 'the start page was pushed, not replaced');
  }

  const answered = [
    ['no hash, status 200', '', 200, `${SERVICE_ORIGIN}/chat`],
    ['any status counts as an answer', '', 503, `${SERVICE_ORIGIN}/chat`],
    ['a valid hash path', '#/chat/c-42', 200, `${SERVICE_ORIGIN}/chat/c-42`],
    ['a protocol-relative hash', '#//evil.example/x', 200, `${SERVICE_ORIGIN}/chat`],
  ];
  for (const [name, hash, status, landing] of answered) {
    test(`an answered probe replaces the page with the service (${name})`, async () => {
      const { page, faults, probes, panelVisible } = await open({ hash });
      const probe = await probes.next();
      assert.equal(probe.request().url(), `${SERVICE_ORIGIN}/robots.txt`);
      assert.equal(await panelVisible(), false);
      await probe.fulfill({ status, body: '' });
      await landsOn(page, landing);
      assert.deepEqual(faults, []);
    });
  }

  // Neither is visible on the wire here (the stand-in answers every request
  // directly), yet a cached answer would hide an outage and a CORS-mode probe
  // fails against the real service, so the options are checked where they are given.
  test('the probe bypasses the HTTP cache and does not need CORS', async () => {
    const context = await browser.newContext();
    contexts.push(context);
    const page = await context.newPage();
    await page.addInitScript(() => {
      const realFetch = window.fetch;
      window.probeCalls = [];
      window.fetch = (url, init) => {
        window.probeCalls.push({ url: String(url), mode: init?.mode, cache: init?.cache });
        return realFetch(url, init);
      };
    });
    await servePages(page, dir);
    await captureProbes(page);
    await page.goto(START);
    assert.deepEqual(await page.evaluate(() => window.probeCalls), [
      { url: `${SERVICE_ORIGIN}/robots.txt`, mode: 'no-cors', cache: 'no-store' },
    ]);
  });

  test('a hanging probe shows the offline panel at 6 s and not before', async () => {
    const { page, faults, probes, panelVisible } = await open({ fakeClock: true });
    await probes.next();
    await page.clock.runFor(5999);
    assert.equal(await panelVisible(), false, 'panel shown before 6 s');
    await page.clock.runFor(1);
    assert.equal(await panelVisible(), true, 'panel not shown at 6 s');
    assert.deepEqual(faults, []);
  });

  test('a probe that answers after 8 s still moves on from the shown panel', async () => {
    const { page, faults, probes, panelVisible } = await open({ fakeClock: true });
    const probe = await probes.next();
    await page.clock.runFor(8000);
    assert.equal(await panelVisible(), true);
    await probe.fulfill({ status: 200, body: '' });
    await landsOn(page, `${SERVICE_ORIGIN}/chat`);
    assert.deepEqual(faults, []);
  });

  test('a failed probe shows the panel at once, without waiting for the timer', async () => {
    const { page, faults, probes } = await open({ fakeClock: true });
    await (await probes.next()).abort('internetdisconnected');
    await page.locator('#m').waitFor({ state: 'visible', timeout: 5000 });
    assert.deepEqual(faults, []);
  });

  const retries = [
    ['the button', (page) => page.click('#b')],
    ['the online event', (page) => page.evaluate(() => window.dispatchEvent(new Event('online')))],
  ];
  for (const [name, trigger] of retries) {
    test(`${name} probes again, and the panel stays until that probe answers`, async () => {
      const { page, faults, probes, panelVisible } = await open({ fakeClock: true });
      await (await probes.next()).abort('internetdisconnected');
      await page.locator('#m').waitFor({ state: 'visible', timeout: 5000 });
      await trigger(page);
      const retry = await probes.next();
      assert.equal(probes.count, 2);
      assert.equal(await panelVisible(), true, 'panel hidden again by the retry');
      await page.clock.runFor(7000);
      assert.equal(await panelVisible(), true, 'panel hidden again while the retry hangs');
      await retry.fulfill({ status: 200, body: '' });
      await landsOn(page, `${SERVICE_ORIGIN}/chat`);
      assert.deepEqual(faults, []);
    });
  }

  const languages = [
    ['de-DE', GERMAN],
    ['de-CH', GERMAN],
    ['en-US', ENGLISH],
    ['fr-FR', ENGLISH],
  ];
  for (const [locale, texts] of languages) {
    test(`texts for locale ${locale}`, async () => {
      const { page, faults, probes } = await open({ locale });
      await (await probes.next()).abort('internetdisconnected');
      await page.locator('#m').waitFor({ state: 'visible', timeout: 5000 });
      const shown = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        title: document.title,
        eyebrow: document.querySelector('.eyebrow').textContent,
        h: document.getElementById('h').textContent,
        t: document.getElementById('t').textContent,
        b: document.getElementById('b').textContent,
      }));
      assert.deepEqual(shown, texts);
      assert.deepEqual(faults, []);
    });
  }

  test('the offline panel is announced once when it appears, and not again when a retry fails', async () => {
    const { page, faults, probes } = await open({ fakeClock: true });
    await probes.next();
    await page.clock.runFor(6000);
    await page.locator('#m').waitFor({ state: 'visible', timeout: 5000 });
    // The whole panel as it is shown, the eyebrow line in capitals.
    const panel = `${ENGLISH.eyebrow.toUpperCase()} ${ENGLISH.h} ${ENGLISH.t} ${ENGLISH.b}`;
    assert.deepEqual(await announcements(page), [panel]);
    await page.click('#b');
    await (await probes.next()).abort('internetdisconnected');
    await page.clock.runFor(7000);
    assert.deepEqual(await announcements(page), [panel]);
    assert.deepEqual(faults, []);
  });

  const motion = [
    ['no-preference', 'rise'],
    ['reduce', 'none'],
  ];
  for (const [reducedMotion, animation] of motion) {
    test(`the mark's fade with reduced motion "${reducedMotion}"`, async () => {
      const { page, faults, probes } = await open({ reducedMotion });
      await (await probes.next()).abort('internetdisconnected');
      await page.locator('#m').waitFor({ state: 'visible', timeout: 5000 });
      assert.equal(await page.$eval('.mark', (el) => getComputedStyle(el).animationName), animation);
      assert.deepEqual(faults, []);
    });
  }

  // Without this, an empty fault list could just mean the watcher is deaf.
  test('the fault watcher reports markup that the policy blocks', async () => {
    const broken = `${dir}-broken`;
    await cp(dir, broken, { recursive: true });
    const file = path.join(broken, 'index.html');
    const html = await readFile(file, 'utf8');
    await writeFile(file, html.replace('<h1 id="h">', '<h1 id="h" style="color:red">'));
    try {
      const { faults, probes } = await open({ from: broken });
      await probes.next();
      assert.ok(faults.some((f) => /style-src/.test(f)), `no style-src violation in ${JSON.stringify(faults)}`);
    } finally {
      await removeDir(broken);
    }
  });
});
