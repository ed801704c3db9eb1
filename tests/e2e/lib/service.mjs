// Starts the stand-in chat service (tools/dev-service) for a test and talks to its /__test/ API.
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { request } from 'node:https';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { devServiceDir } from './paths.mjs';

export const runningServices = new Set();
const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});

/** A TCP port on 127.0.0.1 that was free a moment ago (for tests that must not use 47443). */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function httpsJson(port, ca, method, path, body) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method, ca, agent: false,
      headers: body === undefined ? {} : { 'content-type': 'application/json' } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        if (res.statusCode !== 200) reject(new Error(`${method} ${path}: ${res.statusCode} ${text}`));
        else resolve(JSON.parse(text));
      });
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

/**
 * Starts the service on https://127.0.0.1:<port> (and <framePort> for the other-origin frame).
 * certDir holds cert.pem/key.pem (default: $AMBRISA_DEV_CERT_DIR, normally <build>/dev-cert, the
 * certificate the build under test trusts); they are made there if missing. config is sent to
 * /__test/config before this resolves. manifest: a file served at /desktop/latest.json.
 *
 * Resolves to { url, port, framePort, stderr (lines), stop(), requests(), records(),
 * setConfig(config), reset() }.
 */
// The port of the origin the program under test was built for (AMBRISA_SERVICE_ORIGIN), so a
// test build for another port can run beside one that holds 47443.
const BUILT_PORT = Number(new URL(process.env.AMBRISA_SERVICE_ORIGIN || 'https://127.0.0.1:47443').port || 443);

export async function startService({ port = BUILT_PORT, framePort = BUILT_PORT + 1, config, certDir = process.env.AMBRISA_DEV_CERT_DIR, manifest } = {}) {
  if (!certDir) throw new Error('startService: pass certDir or set AMBRISA_DEV_CERT_DIR (e.g. build-test/dev-cert)');
  execFileSync(join(devServiceDir, 'make-cert.sh'), [certDir]);
  const ca = readFileSync(join(certDir, 'cert.pem'));
  const args = [join(devServiceDir, 'server.mjs'), '--port', String(port), '--frame-port', String(framePort),
    '--cert', join(certDir, 'cert.pem'), '--key', join(certDir, 'key.pem')];
  if (manifest) args.push('--manifest', manifest);
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  const stderr = [];
  createInterface({ input: child.stderr }).on('line', (line) => stderr.push(line));
  // 'close' rather than 'exit': by then every line of stderr has been read.
  const exited = new Promise((resolve) => child.once('close', (code, signal) => {
    children.delete(child);
    resolve({ code, signal });
  }));

  // With port 0 the server picks one and names it in this line.
  port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`dev service did not start within 15 s: ${stderr.join('\n')}`));
    }, 15000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const listening = line.match(/^listening (\d+)$/);
      if (listening) {
        clearTimeout(timer);
        resolve(Number(listening[1]));
      }
    });
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`dev service exited with ${code}: ${stderr.join('\n')}`));
    });
  });

  const api = (method, path, body) => httpsJson(port, ca, method, `/__test/${path}`, body);
  const service = {
    url: `https://127.0.0.1:${port}`,
    port,
    framePort,
    stderr,
    /** Every request the service got, oldest first: {method, path, port, time, headers}. */
    requests: () => api('GET', 'requests'),
    /** What pages posted: {kind:'bridge'|'frame', ...}. */
    records: () => api('GET', 'records'),
    /** {delay: {path: ms}, refuse: [path], status: {path: code}, manifest}; replaces the last one. */
    setConfig: (cfg) => api('POST', 'config', cfg),
    /** Forgets requests and records (not the config). */
    reset: () => api('POST', 'reset'),
    async stop() {
      runningServices.delete(service);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
  runningServices.add(service);
  if (config) await service.setConfig(config);
  return service;
}
