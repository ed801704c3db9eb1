// The start page as the page tests open it.
import { PAGES_ORIGIN, captureProbes, servePages } from './harness.mjs';

// Opens the start page in a fresh context of `pages` (pagesInChromium) with its probe held back:
// the page as it is while the service is being reached. With `offline` the probe fails and the
// page shows its offline panel.
export async function openStart(pages, { locale = 'en-US', offline = false } = {}) {
  const page = await pages.newPage({ locale });
  await servePages(page, pages.dir);
  const probes = await captureProbes(page);
  await page.goto(`${PAGES_ORIGIN}/index.html`);
  const probe = await probes.next();
  if (offline) {
    await probe.abort('internetdisconnected');
    await page.locator('#m').waitFor({ state: 'visible' });
  }
  return page;
}
