// The capture overlay as its page tests open and drive it.
import { PAGES_ORIGIN, servePages } from './harness.mjs';
import { recordAnnouncements } from './live.mjs';

export const WIDTH = 1000;
export const HEIGHT = 500;
export const WHOLE = { x0: 0, y0: 0, x1: 1, y1: 1 };
// One pixel; what matters is that the page shows what the desktop sent.
export const PHOTO = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

// Stands in for the desktop's bridge and records every call. Answers come from window.__answers,
// which a test may change while the page runs: {value} resolves, {error} rejects, {hold} keeps
// the call waiting in window.__held until the test settles it, {regions} counts accepted regions
// the way the desktop does (one more per call, never above eight).
function installBridge(answers) {
  window.__calls = [];
  window.__answers = answers;
  window.__held = [];
  let regions = 0;
  const invoke = (command, args) => {
    window.__calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)) });
    const answer = window.__answers[command];
    if (answer?.hold) return new Promise((resolve, reject) => window.__held.push({ resolve, reject }));
    if (answer?.regions) {
      regions = Math.min(regions + 1, 8);
      return Promise.resolve(regions);
    }
    if (!answer || 'error' in answer) return Promise.reject(new Error(answer?.error ?? 'unknown command'));
    return Promise.resolve(answer.value);
  };
  Object.defineProperty(window, 'AmbrisaDesktop', { value: Object.freeze({ invoke }) });
}

const ANSWERS = {
  capture_image: { value: PHOTO },
  capture_finish: { regions: true },
  capture_done: { value: null },
  capture_cancel: { value: null },
  capture_shown: { value: null },
};

// Opens the overlay, WIDTH × HEIGHT, in a fresh context of `pages` (pagesInChromium); resolves
// once the page has asked for the photograph. `answers` adds to or replaces the bridge's answers.
// What its live regions announce is recorded (live.mjs).
export async function openOverlay(pages, { locale = 'en-US', answers = {}, bridge = true } = {}) {
  const page = await pages.newPage({ locale, viewport: { width: WIDTH, height: HEIGHT } });
  await page.addInitScript(recordAnnouncements);
  if (bridge) await page.addInitScript(installBridge, { ...ANSWERS, ...answers });
  await servePages(page, pages.dir, { html: 'capture.html', script: 'capture.js' });
  await page.goto(`${PAGES_ORIGIN}/capture.html`);
  if (bridge) await page.waitForFunction(() => window.__calls.some((c) => c.command === 'capture_image'));
  return page;
}

// The session's commands; capture_shown, which only tells when the page shows the photograph,
// is left out.
export const commands = (page) =>
  page.evaluate(() => window.__calls.map((c) => c.command).filter((c) => c !== 'capture_shown'));
export const finishArgs = (page) =>
  page.evaluate(() => window.__calls.filter((c) => c.command === 'capture_finish').map((c) => c.args));
export const waitForCommand = (page, command) =>
  page.waitForFunction((c) => window.__calls.some((x) => x.command === c), command);
export const release = (page, value) => page.evaluate((v) => window.__held.shift().resolve(v), value);
export const setAnswer = (page, command, answer) =>
  page.evaluate(([c, a]) => { window.__answers[c] = a; }, [command, answer]);

export async function drag(page, [x0, y0], [x1, y1]) {
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move(x1, y1, { steps: 3 });
  await page.mouse.up();
}

// What the user sees, boxes as [x, y, width, height] in CSS pixels; null when not shown.
export function view(page) {
  return page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return [r.x, r.y, r.width, r.height];
    };
    const shown = (e) => e.checkVisibility();
    return {
      lang: document.documentElement.lang,
      hint: el('hint').textContent,
      done: shown(el('done')) ? el('done').textContent : null,
      dim: shown(el('dim')),
      sel: shown(el('sel')) ? box(el('sel')) : null,
      marks: [...document.querySelectorAll('.part')].map((m) => [...box(m), m.textContent]),
    };
  });
}

// The overlay with a rectangle being drawn with the keys: its crosshair and rectangle shown.
export async function openOverlayDrawing(pages, options) {
  const page = await openOverlay(pages, options);
  await page.keyboard.press(' ');
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowDown']) await page.keyboard.press(key);
  await page.waitForSelector('#sel:not([hidden])');
  return page;
}

// The overlay with two regions dragged: marks, badges and the Done button shown.
export async function openOverlayWithRegions(pages, options) {
  const page = await openOverlay(pages, options);
  await drag(page, [100, 100], [300, 250]);
  await drag(page, [500, 200], [700, 400]);
  await page.waitForFunction(() => document.querySelectorAll('.part').length === 2);
  return page;
}
