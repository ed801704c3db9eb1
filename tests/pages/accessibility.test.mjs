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
  // --- quick page ---
  // --- capture overlay ---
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
