// Client of the test-only control channel of test builds: a unix socket at $AMBRISA_TEST_CONTROL
// taking one JSON object per line and answering one JSON object per line. Requests:
//   {"op":"ping"}                             -> {"ok":true}
//   {"op":"window","label":"main"}            -> {"exists","visible","focused","url","x","y","width","height"}
//                                                (x/y: screen position of the content area, pixels)
//   {"op":"eval","label":"main","js":"..."}   -> {"ok":true,"value":...} | {"ok":false,"error":"..."}
//   {"op":"release","what":"memory_cache"}   -> {"ok":true}: the web processes empty their memory caches
// It reads state for assertions; user actions go through real input (x11.mjs), not through it.
import { connect } from 'node:net';

const NOT_THERE_YET = new Set(['ENOENT', 'ECONNREFUSED']);

function once(sockPath, request, deadline) {
  return new Promise((resolve, reject) => {
    const socket = connect(sockPath);
    let buffer = '';
    let connected = false;
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`control: no reply to ${JSON.stringify(request)} before the deadline`));
    }, Math.max(0, deadline - Date.now()));
    socket.setEncoding('utf8');
    socket.on('connect', () => {
      connected = true;
      socket.write(`${JSON.stringify(request)}\n`);
    });
    socket.on('data', (chunk) => {
      buffer += chunk;
      const end = buffer.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      socket.destroy();
      try {
        resolve(JSON.parse(buffer.slice(0, end)));
      } catch {
        reject(new Error(`control: reply is not JSON: ${buffer.slice(0, end)}`));
      }
    });
    socket.on('error', (err) => {
      clearTimeout(timer);
      err.beforeConnect = !connected;
      reject(err);
    });
    socket.on('end', () => {
      clearTimeout(timer);
      reject(new Error(`control: connection closed without a reply to ${JSON.stringify(request)}`));
    });
  });
}

/**
 * Sends one request and resolves to the reply. While the program is still starting (no socket
 * yet, or nobody listening) it retries until `timeout` ms have passed.
 */
export async function control(sockPath, request, { timeout = 15000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await once(sockPath, request, deadline);
    } catch (err) {
      const retry = err.beforeConnect && NOT_THERE_YET.has(err.code) && Date.now() < deadline;
      if (!retry) throw err;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

/** Shorthands. */
export const windowState = (sockPath, label = 'main', opts) => control(sockPath, { op: 'window', label }, opts);
export async function evalIn(sockPath, label, js, opts) {
  const reply = await control(sockPath, { op: 'eval', label, js }, opts);
  if (!reply.ok) throw new Error(`eval in ${label} failed: ${reply.error}`);
  return reply.value;
}
