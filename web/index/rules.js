// Pure decisions of the start page, kept apart from the DOM so they can be
// checked without a browser.

// Only plain path segments may be carried over from the hash: no dots, no
// percent escapes, no queries, so a crafted link cannot steer the window to
// another origin or climb out of the service's paths.
const SAFE_PATH = /^\/[A-Za-z0-9/_-]{1,200}$/;

export function targetFor(serviceOrigin, hash) {
  const path = String(hash ?? '').replace(/^#/, '');
  if (SAFE_PATH.test(path) && !path.includes('//')) {
    return serviceOrigin + path;
  }
  return serviceOrigin + '/chat';
}

export function prefersGerman(language) {
  return /^de\b/i.test(String(language ?? ''));
}
