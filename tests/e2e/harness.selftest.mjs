// Checks the e2e harness itself, without the program: run it as
//   scripts/with-desktop.sh node --test tests/e2e/harness.selftest.mjs
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { request } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  e2eTest, startService, freePort, startApp, tmpHome, recorderEnv, readOpened, control, waitFor,
  clickAt, key, activeWindowName, windowsOfPid, windowsNamed, screenshot,
} from './lib/harness.mjs';

const run = promisify(execFile);
const ownCertDir = process.env.AMBRISA_DEV_CERT_DIR ? null : mkdtempSync(join(tmpdir(), 'ambrisa-selftest-cert-'));
const certDir = process.env.AMBRISA_DEV_CERT_DIR || join(ownCertDir, 'dev-cert');
after(() => ownCertDir && rmSync(ownCertDir, { recursive: true, force: true }));

test('startService runs the stand-in service and reads its records', async () => {
  const service = await startService({ port: await freePort(), framePort: await freePort(), certDir,
    config: { manifest: { version: '1.2.3' } } });
  try {
    const body = await new Promise((resolve, reject) => {
      request(`${service.url}/desktop/latest.json`, { ca: readFileSync(join(certDir, 'cert.pem')) }, (res) => {
        let text = '';
        res.on('data', (d) => { text += d; });
        res.on('end', () => resolve(text));
      }).on('error', reject).end();
    });
    assert.deepEqual(JSON.parse(body), { version: '1.2.3' });
    assert.deepEqual((await service.requests()).map((r) => r.path), ['/desktop/latest.json']);
    await service.reset();
    assert.deepEqual(await service.requests(), []);
  } finally {
    await service.stop();
  }
});

e2eTest('xdotool finds windows by pid and name, clicks and presses keys; the screen is saved', async () => {
  const home = tmpHome();
  const clock = startApp({ exe: 'xclock', args: ['-geometry', '200x200+40+40'], home });
  const clockWindow = await waitFor(async () => (await windowsOfPid(clock.pid)).find((w) => w.viewable),
    { what: 'a viewable xclock window' });
  assert.equal(clockWindow.width, 200);
  assert.equal(clockWindow.height, 200);

  // xlogo takes the focus (xclock does not), so two of them show focus moving.
  startApp({ exe: 'xlogo', args: ['-title', 'first', '-geometry', '300x300+300+300'], home });
  await waitFor(async () => (await activeWindowName()) === 'first', { what: 'first xlogo active' });
  startApp({ exe: 'xlogo', args: ['-title', 'second', '-geometry', '300x300+900+300'], home });
  await waitFor(async () => (await activeWindowName()) === 'second', { what: 'second xlogo active' });

  const [first] = await windowsNamed('^first$');
  await clickAt(first.x + first.width / 2, first.y + first.height / 2);
  await waitFor(async () => (await activeWindowName()) === 'first', { what: 'click to focus the first xlogo' });
  await key('alt+Tab'); // openbox's window switcher
  await waitFor(async () => (await activeWindowName()) === 'second', { what: 'alt+Tab to the second xlogo' });

  const png = readFileSync(await screenshot('harness-selftest'));
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1920, 1080]);
});

test('the recorder stands in for the default browser and mail program', { skip: !existsSync('/usr/bin/gio') && 'no gio' }, async () => {
  const home = tmpHome();
  const env = { ...process.env, ...recorderEnv(home) };
  const links = ['https://127.0.0.1:47443/developers', 'http://example.invalid/plain', 'mailto:someone@example.invalid'];
  for (const link of links) await run('gio', ['open', link], { env });
  await run('xdg-open', ['https://example.invalid/by-xdg-open'], { env });
  await waitFor(() => readOpened(home).length === 4, { what: 'four opened links' });
  assert.deepEqual(readOpened(home).sort(), [...links, 'https://example.invalid/by-xdg-open'].sort());
});

test('control waits for a late socket and reads one reply line', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'ambrisa-control-'));
  const sock = join(dir, 'control.sock');
  const received = [];
  const server = createServer((conn) => {
    conn.setEncoding('utf8');
    conn.on('data', (d) => {
      received.push(d);
      conn.write('{"exists":true,"visible":false}\n{"ignored":true}\n');
    });
  });
  try {
    setTimeout(() => server.listen(sock), 500);
    assert.deepEqual(await control(sock, { op: 'window', label: 'main' }), { exists: true, visible: false });
    assert.deepEqual(received, ['{"op":"window","label":"main"}\n']);
    await assert.rejects(control(join(dir, 'absent.sock'), { op: 'ping' }, { timeout: 300 }), { code: 'ENOENT' });
  } finally {
    server.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
