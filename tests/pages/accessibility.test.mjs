// Every page in every state the page tests build, checked by axe-core against the WCAG 2.2 A and
// AA rules: one table of states, one test. Each state opens its page and brings it there.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { axeViolations } from './axe.mjs';
import { openOverlay, openOverlayDrawing, openOverlayWithRegions } from './capture-harness.mjs';
import { COMPUTER_STATES } from './computer-states.mjs';
import { pagesInChromium } from './harness.mjs';
import { openQuick, openQuickWithPictures } from './quick-harness.mjs';
import { openStart } from './start-harness.mjs';

const pages = pagesInChromium();

// [name, async (pages) => page in that state]
const STATES = [
  // --- start page ---
  ['start page, online', (p) => openStart(p)],
  ['start page, offline', (p) => openStart(p, { offline: true })],
  ['start page, offline, German', (p) => openStart(p, { offline: true, locale: 'de-DE' })],
  ['quick page, empty', (p) => openQuick(p)],
  ['quick page, with pictures', (p) => openQuickWithPictures(p, 3)],
  ['quick page, German, full', (p) => openQuickWithPictures(p, 9, { locale: 'de-DE' })],
  ['capture overlay, fresh', (p) => openOverlay(p)],
  ['capture overlay, drawing', (p) => openOverlayDrawing(p)],
  ['capture overlay, with regions', (p) => openOverlayWithRegions(p)],
  // The Computer page's states each need a scripted agent: written out in computer-states.mjs.
  ...COMPUTER_STATES,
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
