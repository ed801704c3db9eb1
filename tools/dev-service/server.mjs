#!/usr/bin/env node
// Local stand-in for the hosted chat service, for development runs and end-to-end tests.
//
//   node tools/dev-service/server.mjs --port 47443 --cert C --key K [--frame-port P] [--manifest FILE]
//                                     [--releases DIR]
//
// Listens with https on 127.0.0.1:<port> (the service origin) and on 127.0.0.1:<frame-port>
// (default: port + 1; another origin, only used for the iframe of /chat?frame=1). Prints
// "listening <port>" once both listen. Port 0 picks a free port; the line names the one chosen.
//
// Service routes (GET/HEAD): /robots.txt, /chat, /chat?frame=1 (adds the other-origin iframe;
// &handlers=a,b adds message handler names for the frame to try), /billing, /developers,
// /download, /desktop/latest.json (from --manifest or the test config; 404 when there is none),
// /releases/<name> (a file of --releases DIR or of the test config's folder, as
// application/octet-stream; release archives and their signatures),
// and every link path /[A-Za-z0-9/_-]{1,200} (a page showing the path in #path).
//
// Chat page blocks that tests click, CSS pixels from the viewport's top-left corner (position:
// fixed; the numbers live in layout.mjs and tests/e2e/lib re-exports them):
//   mailto:someone@example.invalid              x  40, y 120, 240 x 120
//   http://example.invalid/plain                x 320, y 120, 240 x 120
//   https://127.0.0.1:<port>/developers _blank  x 600, y 120, 240 x 120
//   /settings (same host, same window)          x 880, y 120, 240 x 120
//   iframe of /chat?frame=1                     x  40, y 280, 720 x 360
//   desktop_info answer (#info)                 x 800, y 280, 320 x 360
//   "Update now" (only while an update waits)   x  40, y 680, 240 x  80
//   "Notify in 3 s" (desktop_notify)            x 320, y 680, 240 x  80
//
// Pages post what the bridge answered to /__test/record:
//   {kind:'bridge', page, command, ok, value|error}   ('no bridge' when window.AmbrisaDesktop is absent)
//   {kind:'frame', ok, value|error, attempts}         (the other-origin frame's attempts to reach native code)
// A page's script can also be driven through window.devService.call(command, args).
//
// Test control (never delayed, refused or recorded as requests):
//   GET  /__test/requests  every other request: {method, path, port, time, headers: {accept, user-agent}}
//   GET  /__test/records   what pages posted
//   POST /__test/reset     clears requests and records
//   GET  /__test/config    the config in force
//   POST /__test/config    {delay: {path: ms}, refuse: [path], status: {path: code},
//                           manifest: object | string (served verbatim) | null,
//                           releases: absolute folder}
//                          replaces the whole config; paths are matched without the query.
import { createServer } from 'node:https';
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { createHandler, createState } from './service.mjs';

function fail(message) {
  console.error(`dev-service: ${message}`);
  process.exit(2);
}

function portArg(text, name) {
  const n = Number(text);
  if (!Number.isInteger(n) || n < 0 || n > 65535) fail(`bad ${name}: ${text}`);
  return n;
}

let values;
try {
  ({ values } = parseArgs({
    options: {
      port: { type: 'string', default: '47443' },
      'frame-port': { type: 'string' },
      cert: { type: 'string' },
      key: { type: 'string' },
      manifest: { type: 'string' },
      releases: { type: 'string' },
    },
  }));
} catch (err) {
  fail(err.message);
}
if (!values.cert || !values.key) fail('--cert and --key are required');

const port = portArg(values.port, '--port');
const framePort = values['frame-port'] !== undefined
  ? portArg(values['frame-port'], '--frame-port')
  : port === 0 ? 0 : port + 1;

let tls;
try {
  tls = { cert: readFileSync(values.cert), key: readFileSync(values.key) };
} catch (err) {
  fail(err.message);
}

const ports = { main: null, frame: null };
const handler = createHandler({ state: createState(), ports, manifestFile: values.manifest ?? null,
  releasesDir: values.releases ?? null });

function listen(wanted) {
  const server = createServer(tls, handler);
  // A broken client (bad TLS, unparsable HTTP) gets a 400 where possible and never stops the server.
  server.on('clientError', (_err, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
    else socket.destroy();
  });
  server.on('tlsClientError', () => {});
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(wanted, '127.0.0.1', () => resolve(server));
  });
}

try {
  const main = await listen(port);
  ports.main = main.address().port;
  const frame = await listen(framePort);
  ports.frame = frame.address().port;
  const stop = () => {
    main.close();
    frame.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
} catch (err) {
  fail(`cannot listen: ${err.message}`);
}
process.stdout.write(`listening ${ports.main}\n`);
