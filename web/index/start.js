/* global SERVICE_ORIGIN */
import { prefersGerman, targetFor } from './rules.js';
import { ENGLISH } from './texts.js';

const PROBE_PATIENCE_MS = 6000;

const target = targetFor(SERVICE_ORIGIN, location.hash);

if (!prefersGerman(navigator.language)) {
  document.documentElement.lang = 'en';
  for (const [id, text] of Object.entries(ENGLISH)) {
    document.getElementById(id).textContent = text;
  }
}

const panel = document.getElementById('m');

function showOffline() {
  panel.hidden = false;
}

function probe() {
  let done = false;
  const timer = setTimeout(() => {
    if (!done) showOffline();
  }, PROBE_PATIENCE_MS);
  // Any answer at all means the service is reachable; an opaque response is
  // enough, so the status is never looked at.
  fetch(SERVICE_ORIGIN + '/robots.txt', { mode: 'no-cors', cache: 'no-store' }).then(
    () => {
      done = true;
      clearTimeout(timer);
      // replace, not assign: Back must never return to this page.
      location.replace(target);
    },
    () => {
      clearTimeout(timer);
      showOffline();
    },
  );
}

document.getElementById('b').addEventListener('click', probe);
window.addEventListener('online', probe);
probe();
