// Polling, for conditions that become true some time after an action.

/** The longest a test may wait for one effect: a missing effect fails well before CTest's limit. */
export const MAX_WAIT_MS = 60000;

const SHOWN_CHARS = 600;

function describe(value) {
  let text;
  try {
    text = JSON.stringify(value) ?? String(value);
  } catch {
    text = String(value);
  }
  return text.length > SHOWN_CHARS ? `${text.slice(0, SHOWN_CHARS)}…` : text;
}

/**
 * Calls fn (sync or async) every `interval` ms until it returns something truthy and returns
 * that value. An exception from fn counts as "not yet"; the last one is named in the timeout
 * error, which also names `what` and what was seen last: the value of `seen()` when given (say
 * the calls a stand-in has recorded), else fn's last result. `timeout` is at most MAX_WAIT_MS.
 */
export async function waitFor(fn, { timeout = 15000, interval = 100, what = 'condition', seen } = {}) {
  if (!(timeout <= MAX_WAIT_MS)) throw new Error(`waiting ${timeout} ms for ${what}: a test waits at most ${MAX_WAIT_MS} ms`);
  const deadline = Date.now() + timeout;
  let lastError = null;
  let last;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
      last = value;
      lastError = null;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() >= deadline) {
      let saw = last;
      if (seen) {
        try {
          saw = await seen();
        } catch (err) {
          saw = `(could not tell: ${err.message})`;
        }
      }
      const cause = lastError ? ` (last error: ${lastError.message})` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${what}; last seen: ${describe(saw)}${cause}`);
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
