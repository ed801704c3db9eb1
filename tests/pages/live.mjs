// What a page's live regions would have a screen reader say. A screen reader announces a change
// inside a live region, whether or not the new text differs from the old, so every batch of DOM
// changes inside one counts as one announcement of the region's rendered text.

// Install with page.addInitScript(recordAnnouncements) before the page loads. Changes before the
// document has loaded (the page putting its texts in place) are not counted: nobody hears a page
// before it is shown.
export function recordAnnouncements() {
  window.__said = [];
  const LIVE = '[aria-live="polite"], [aria-live="assertive"], [role="status"], [role="alert"], [role="log"]';
  const observer = new MutationObserver((records) => {
    const regions = new Set();
    for (const record of records) {
      const node = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
      const region = node?.closest(LIVE);
      if (region) regions.add(region);
    }
    for (const region of regions) {
      const text = region.innerText.replace(/\s+/g, ' ').trim();
      if (text) window.__said.push(text);
    }
  });
  document.addEventListener('DOMContentLoaded', () => {
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['hidden'] });
  });
}

// Everything announced so far, in order. The observer reports at the end of the task that made
// the change, so every change made before this call is in the list.
export const announcements = (page) => page.evaluate(() => window.__said);
