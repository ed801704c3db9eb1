// Every page in every state the page tests build, checked by axe-core against the WCAG 2.2 A and
// AA rules: one table of states, one test. Each state opens its page and brings it there.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { axeViolations } from './axe.mjs';
import { pagesInChromium } from './harness.mjs';

const pages = pagesInChromium();

// [name, async (pages) => page in that state]
const STATES = [
  // --- start page ---
  ['start page, online', async (pages) => (await import('./start-harness.mjs')).openStart(pages)],
  ['start page, offline', async (pages) => (await import('./start-harness.mjs')).openStart(pages, { offline: true })],
  ['start page, offline, German', async (pages) => (await import('./start-harness.mjs')).openStart(pages, { offline: true, locale: 'de-DE' })],
  // --- quick page ---
  ['quick page, empty', async (pages) => (await import('./quick-harness.mjs')).openQuick(pages)],
  ['quick page, with pictures', async (pages) => (await import('./quick-harness.mjs')).openQuickWithPictures(pages, 3)],
  ['quick page, German, full', async (pages) => (await import('./quick-harness.mjs')).openQuickWithPictures(pages, 9, { locale: 'de-DE' })],
  // --- capture overlay ---
  ['capture overlay, fresh', async (pages) => (await import('./capture-harness.mjs')).openOverlay(pages)],
  ['capture overlay, drawing', async (pages) => (await import('./capture-harness.mjs')).openOverlayDrawing(pages)],
  ['capture overlay, with regions', async (pages) => (await import('./capture-harness.mjs')).openOverlayWithRegions(pages)],
  // --- Computer page ---
  // Each needs a scripted agent, so they are written out in computer-states.mjs.
  ...(await import('./computer-states.mjs')).COMPUTER_STATES,
];

test('no page state breaks a WCAG 2.2 AA rule that axe-core checks', async () => {
  const found = [];
  for (const [name, open] of STATES) {
    const page = await open(pages);
    for (const violation of await axeViolations(page)) found.push(`${name}: ${violation}`);
    await page.context().close();
  }
  assert.deepEqual(found, []);
});
