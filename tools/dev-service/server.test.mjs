// Runs the real server process on free ports with a certificate from make-cert.sh and talks to it
// over https, trusting only that certificate.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { X509Certificate } from 'node:crypto';
import { createServer } from 'node:net';
import { request } from 'node:https';
import { connect } from 'node:tls';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHAT_LINKS } from './layout.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(join(tmpdir(), 'dev-service-test-'));
const certDir = join(work, 'cert');
const manifestFile = join(work, 'latest.json');
let ca;
let server; // { child, port, framePort }

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function call(port, path, { method = 'GET', body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method, ca, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body));
  });
}

const json = async (port, path, options) => JSON.parse((await call(port, path, options)).text);
const setConfig = (config) => call(server.port, '/__test/config', { method: 'POST', body: config });

before(async () => {
  execFileSync(join(here, 'make-cert.sh'), [certDir]);
  ca = readFileSync(join(certDir, 'cert.pem'));
  writeFileSync(manifestFile, JSON.stringify({ version: '9.9.9', from: 'file' }));
  const [port, framePort] = [await freePort(), await freePort()];
  const child = spawn(process.execPath, [join(here, 'server.mjs'), '--port', String(port), '--frame-port', String(framePort),
    '--cert', join(certDir, 'cert.pem'), '--key', join(certDir, 'key.pem'), '--manifest', manifestFile],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    child.once('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
  assert.equal(line, `listening ${port}`);
  server = { child, port, framePort };
});

after(() => {
  server?.child.kill();
  rmSync(work, { recursive: true, force: true });
});

beforeEach(async () => {
  await setConfig({});
  await call(server.port, '/__test/reset', { method: 'POST' });
});

test('make-cert.sh makes a server CA certificate for 127.0.0.1 and localhost and keeps existing files', () => {
  const pem = readFileSync(join(certDir, 'cert.pem'));
  const cert = new X509Certificate(pem);
  assert.equal(cert.ca, true);
  assert.equal(cert.checkIP('127.0.0.1'), '127.0.0.1');
  assert.equal(cert.checkHost('localhost'), 'localhost');
  assert.ok(cert.keyUsage.includes('1.3.6.1.5.5.7.3.1'), 'serverAuth');
  const years = (Date.parse(cert.validTo) - Date.parse(cert.validFrom)) / (365.25 * 24 * 3600e3);
  assert.ok(years > 9.9 && years < 10.1, `valid for ${years} years`);

  execFileSync(join(here, 'make-cert.sh'), [certDir]);
  assert.deepEqual(readFileSync(join(certDir, 'cert.pem')), pem, 'a second run must not replace the certificate');
});

test('service routes', async (t) => {
  const { port, framePort } = server;
  const cases = [
    // [port, path, status, content type prefix, texts the body must hold]
    [port, '/robots.txt', 200, 'text/plain', ['User-agent']],
    [port, '/chat', 200, 'text/html', ['<title>Ambrisa Chat</title>', '<h1>Chat</h1>',
      'href="mailto:someone@example.invalid"', 'href="http://example.invalid/plain"',
      `href="https://127.0.0.1:${port}/developers" target="_blank"`, 'href="/settings"', "invoke(command"]],
    [port, '/chat?frame=1', 200, 'text/html', [`<iframe id="frame"`, `src="https://127.0.0.1:${framePort}/frame"`]],
    [framePort, '/frame', 200, 'text/html', [`const MAIN = "https://127.0.0.1:${port}"`, 'messageHandlers']],
    [port, '/settings', 200, 'text/html', ['<span id="path">/settings</span>', "call('desktop_info'"]],
    [port, '/chat/abc', 200, 'text/html', ['<span id="path">/chat/abc</span>']],
    [port, `/${'a'.repeat(200)}`, 200, 'text/html', ['id="path"']],
    [port, `/${'a'.repeat(201)}`, 404, 'application/json', []],
    [port, '/a%20b', 404, 'application/json', []],
    [port, '/a.b', 404, 'application/json', []],
    [port, '/billing', 200, 'text/html', ['Billing']],
    [port, '/developers', 200, 'text/html', ['Developers']],
    [port, '/download', 200, 'text/html', ['Download']],
    [port, '/chat?framesrc=/frame-navigate%3Fto%3Dambrisa://computer', 200, 'text/html',
      [`src="https://127.0.0.1:${framePort}/frame-navigate?to=ambrisa://computer"`]],
    [port, '/chat?framesrc=//evil.example/', 400, 'application/json', []],
    [port, `/chat?open=${encodeURIComponent('https://docs.example/x')}`, 200, 'text/html',
      ['const OPEN_AFTER = "https://docs.example/x"', 'window.open(OPEN_AFTER)']],
    [port, '/chat?open=javascript:alert(1)', 400, 'application/json', []],
    [framePort, '/frame-navigate?to=ambrisa://computer', 200, 'text/html', ['const TO = "ambrisa://computer"']],
    [framePort, '/frame-navigate', 400, 'application/json', []],
    [framePort, '/script-click', 200, 'text/html', ['href="mailto:clicked@example.invalid"', ".click();", '.submit();']],
    [port, '/attachment?name=../x', 400, 'application/json', []],
  ];
  for (const [p, path, status, type, texts] of cases) {
    await t.test(path, async () => {
      const res = await call(p, path);
      assert.equal(res.status, status);
      assert.ok(res.headers['content-type'].startsWith(type), res.headers['content-type']);
      for (const text of texts) assert.ok(res.text.includes(text), `${path} lacks ${text}`);
    });
  }
  assert.ok(!(await call(port, '/chat')).text.includes('<iframe'), 'plain /chat has no frame');
  assert.ok((await call(port, '/chat')).text.includes('const OPEN_AFTER = null'), 'plain /chat opens nothing');
  const attachment = await call(framePort, '/attachment?name=report.txt');
  assert.equal(attachment.status, 200);
  assert.equal(attachment.headers['content-disposition'], 'attachment; filename="report.txt"');
  assert.equal(attachment.text, 'ambrisa attachment report.txt\n');
  assert.equal((await call(port, '/chat', { method: 'POST', body: '' })).status, 405);
});

test('chat links sit where layout.mjs says', async () => {
  const html = (await call(server.port, '/chat')).text;
  const hrefs = {
    mailto: 'mailto:someone@example.invalid',
    plainHttp: 'http://example.invalid/plain',
    developersBlank: `https://127.0.0.1:${server.port}/developers`,
    settings: '/settings',
  };
  for (const [name, href] of Object.entries(hrefs)) {
    const r = CHAT_LINKS[name];
    const tag = html.match(new RegExp(`<a [^>]*href="${href.replace(/[.?/:]/g, '\\$&')}"[^>]*>`))?.[0];
    assert.ok(tag, `no link to ${href}`);
    assert.ok(tag.includes(`left:${r.x}px;top:${r.y}px;width:${r.width}px;height:${r.height}px`), tag);
  }
});

test('requests are recorded with their headers, test-control calls are not, reset clears', async () => {
  const { port, framePort } = server;
  await call(port, '/robots.txt?probe=1', { headers: { accept: 'text/plain', 'user-agent': 'probe-agent/1' } });
  await call(framePort, '/frame');
  await call(port, '/__test/records');
  const requests = await json(port, '/__test/requests');
  assert.deepEqual(requests.map(({ method, path, port: p, headers }) => ({ method, path, port: p, headers })), [
    { method: 'GET', path: '/robots.txt?probe=1', port, headers: { accept: 'text/plain', 'user-agent': 'probe-agent/1' } },
    { method: 'GET', path: '/frame', port: framePort, headers: { accept: null, 'user-agent': null } },
  ]);
  assert.ok(Math.abs(requests[0].time - Date.now()) < 60_000, 'time is a wall-clock time in ms');

  await call(port, '/__test/record', { method: 'POST', body: { kind: 'bridge', ok: true } });
  await call(port, '/__test/reset', { method: 'POST' });
  assert.deepEqual(await json(port, '/__test/requests'), []);
  assert.deepEqual(await json(port, '/__test/records'), []);
});

test('config delays, refuses and replaces; test-control paths are exempt', async () => {
  const { port } = server;
  await setConfig({ delay: { '/robots.txt': 1500 }, refuse: ['/chat', '/__test/requests'] });

  const started = Date.now();
  const order = [];
  const delayed = call(port, '/robots.txt').then((r) => { order.push('robots'); return r; });
  await assert.rejects(call(port, '/chat'), (err) => ['ECONNRESET', 'EPIPE'].includes(err.code) || /socket hang up/.test(err.message));
  order.push('chat refused');
  const seen = await json(port, '/__test/requests');
  assert.deepEqual(seen.map((r) => r.path).sort(), ['/chat', '/robots.txt'], 'delayed and refused requests are still recorded');
  assert.equal((await delayed).status, 200);
  assert.ok(Date.now() - started >= 1400, 'robots.txt answered before its delay');
  assert.deepEqual(order, ['chat refused', 'robots']);

  await setConfig({ status: { '/robots.txt': 503 } });
  assert.equal((await call(port, '/chat')).status, 200, 'a new config drops the old refusal');
  assert.equal((await call(port, '/robots.txt')).status, 503);

  for (const bad of [{ delay: { '/x': -1 } }, { refuse: '/x' }, { manifest: 3 }, { status: { '/x': 99 } }, { bogus: 1 }, []]) {
    assert.equal((await setConfig(bad)).status, 400, JSON.stringify(bad));
  }
  assert.deepEqual(await json(port, '/__test/config'), { status: { '/robots.txt': 503 } }, 'a rejected config changes nothing');
});

test('update manifest comes from the file unless the config names one', async () => {
  const { port } = server;
  const get = () => call(port, '/desktop/latest.json');
  assert.deepEqual(JSON.parse((await get()).text), { version: '9.9.9', from: 'file' });
  await setConfig({ manifest: { version: '2.0.0' } });
  assert.deepEqual(JSON.parse((await get()).text), { version: '2.0.0' });
  await setConfig({ manifest: '{"version": ' });
  assert.equal((await get()).text, '{"version": ', 'a string is served verbatim, even when it is not JSON');
  await setConfig({ manifest: null });
  assert.equal((await get()).status, 404);
});

test('release files come from the folder the config names, and nothing outside it', async () => {
  const { port } = server;
  const releases = join(work, 'releases');
  mkdirSync(releases, { recursive: true });
  const archive = Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 31) % 256));
  writeFileSync(join(releases, 'ambrisa-0.6.0-linux-x86_64.tar.gz'), archive);
  writeFileSync(join(work, 'secret.txt'), 'outside');

  assert.equal((await call(port, '/releases/ambrisa-0.6.0-linux-x86_64.tar.gz')).status, 404, 'no folder yet');
  await setConfig({ releases: releases });
  const got = await new Promise((resolve, reject) => {
    request({ host: '127.0.0.1', port, path: '/releases/ambrisa-0.6.0-linux-x86_64.tar.gz', ca, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks) }));
    }).on('error', reject).end();
  });
  assert.equal(got.status, 200);
  assert.equal(got.type, 'application/octet-stream');
  assert.ok(got.body.equals(archive), 'the bytes arrive unchanged');
  for (const path of ['/releases/missing.tar.gz', '/releases/..%2Fsecret.txt', '/releases/../secret.txt',
    '/releases/.', '/releases/', '/releases']) {
    const res = await call(port, path);
    // "/releases/" itself is just another link path of the service, a page; never a file.
    assert.ok(res.status !== 200 || res.headers['content-type'].startsWith('text/html'), path);
    assert.ok(!res.text.includes('outside'), path);
  }
  await setConfig({ releases: releases, status: { '/releases/ambrisa-0.6.0-linux-x86_64.tar.gz': 404 } });
  assert.equal((await call(port, '/releases/ambrisa-0.6.0-linux-x86_64.tar.gz')).status, 404, 'a status set by the test wins');
  assert.equal((await setConfig({ releases: 'relative/folder' })).status, 400);
});

test('records: CORS for the frame origin; malformed input gets 400 and the server lives on', async () => {
  const { port, framePort } = server;
  const origin = `https://127.0.0.1:${framePort}`;
  const pre = await call(port, '/__test/record', { method: 'OPTIONS', headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type' } });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers['access-control-allow-origin'], '*');
  assert.match(pre.headers['access-control-allow-headers'], /content-type/);
  const post = await call(port, '/__test/record', { method: 'POST', headers: { origin, 'content-type': 'application/json' }, body: { kind: 'frame', ok: false, error: 'no bridge' } });
  assert.equal(post.headers['access-control-allow-origin'], '*');
  const records = await json(port, '/__test/records');
  assert.deepEqual(records.map(({ time, ...r }) => r), [{ kind: 'frame', ok: false, error: 'no bridge' }]);

  assert.equal((await call(port, '/__test/record', { method: 'POST', body: '{not json' })).status, 400);
  assert.equal((await call(port, '/__test/record', { method: 'POST', body: '[1]' })).status, 400);
  assert.equal((await call(port, '/__test/config', { method: 'POST', body: '' })).status, 400);
  const raw = await new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port, ca }, () => socket.write('NOT HTTP AT ALL\r\n\r\n'));
    let text = '';
    socket.on('data', (d) => { text += d; });
    socket.on('end', () => resolve(text));
    socket.on('error', reject);
  });
  assert.match(raw, /^HTTP\/1\.1 400/);
  assert.equal((await call(port, '/robots.txt')).status, 200);
  assert.equal(server.child.exitCode, null);
});

const chromium = '/usr/bin/chromium';
test('in a browser without the bridge, the chat page and its other-origin frame record "no bridge"', { skip: !existsSync(chromium) && 'no chromium' }, async () => {
  const { port } = server;
  const profile = join(work, 'chromium');
  await new Promise((resolve, reject) => {
    const child = spawn(chromium, ['--headless', '--no-sandbox', '--ignore-certificate-errors', `--user-data-dir=${profile}`,
      '--virtual-time-budget=5000', '--dump-dom', `https://127.0.0.1:${port}/chat?frame=1`], { stdio: 'ignore' });
    const timer = setTimeout(() => child.kill(), 60_000);
    child.once('error', reject);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
  });
  const records = (await json(port, '/__test/records')).map(({ time, attempts, ...r }) => r);
  assert.deepEqual(records.sort((a, b) => a.kind.localeCompare(b.kind)), [
    { kind: 'bridge', page: '/chat', command: 'desktop_info', ok: false, error: 'no bridge' },
    { kind: 'frame', ok: false, error: 'no bridge' },
  ]);
});
