// The quick-ask page as its page tests open and drive it.
import { PAGES_ORIGIN, servePages } from './harness.mjs';
import { recordAnnouncements } from './live.mjs';

export const INFO = { capture: true, shortcut: 'Ctrl+Alt+Space', german: false };

// Stands in for the desktop's bridge: records every call and answers from window.__answers,
// which a test may change while the page runs ({value} resolves, {error} rejects, {value, hold}
// resolves only when the test calls the next function in window.__held).
function installBridge(answers) {
  window.__calls = [];
  window.__answers = answers;
  window.__held = [];
  const invoke = (command, args) => {
    window.__calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)) });
    const answer = window.__answers[command];
    if (!answer || 'error' in answer) return Promise.reject(new Error(answer?.error ?? 'unknown command'));
    if (answer.hold) return new Promise((resolve) => window.__held.push(() => resolve(answer.value)));
    return Promise.resolve(answer.value);
  };
  Object.defineProperty(window, 'AmbrisaDesktop', { value: Object.freeze({ invoke }) });
}

// Inside the page: files of `size` bytes, then a drop (or paste) of them on `target`.
export function dropFiles({ files, kind = 'drop', target = 'body' }) {
  const transfer = new DataTransfer();
  for (const { name, type, size, fill = 0 } of files) transfer.items.add(new File([new Uint8Array(size).fill(fill)], name, { type }));
  const el = target === 'body' ? document.body : document.querySelector(target);
  const event = kind === 'paste'
    ? new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true })
    : new DragEvent(kind, { dataTransfer: transfer, bubbles: true, cancelable: true });
  el.dispatchEvent(event);
  return event.defaultPrevented;
}

// Opens the quick-ask page in a fresh context of `pages` (pagesInChromium); resolves once the page
// has asked quick_info. What its live regions announce is recorded (live.mjs).
export async function openQuick(pages, { locale = 'en-US', answers = { quick_info: { value: INFO } }, bridge = true } = {}) {
  const page = await pages.newPage({ locale });
  await page.addInitScript(recordAnnouncements);
  if (bridge) await page.addInitScript(installBridge, answers);
  await servePages(page, pages.dir, { html: 'quick.html', script: 'quick.js' });
  await page.goto(`${PAGES_ORIGIN}/quick.html`);
  if (bridge) await page.waitForFunction(() => window.__calls.some((c) => c.command === 'quick_info'));
  return page;
}

// The page with `count` small pictures dropped on it (the ninth and later refused).
export async function openQuickWithPictures(pages, count, options) {
  const page = await openQuick(pages, options);
  await page.waitForSelector('#shot:not([hidden])');
  const files = Array.from({ length: count }, (_, i) => ({ name: `p${i}.png`, type: 'image/png', size: 4, fill: i }));
  await page.evaluate(dropFiles, { files });
  await page.waitForFunction((n) => document.querySelectorAll('#thumbs .thumb').length === n, Math.min(count, 8));
  return page;
}
