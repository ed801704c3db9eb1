// A release must never trust what a development build generated (a certificate authority for
// the stand-in service, an update key pair without a password): whoever holds that build folder
// could pose as the service and sign updates. The configuration and the two scripts that make
// releases refuse every way such a folder or setting could reach one.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const work = mkdtempSync(join(tmpdir(), 'ambrisa-release-guard-'));
after(() => rmSync(work, { recursive: true, force: true }));

function run(command, args) {
  const r = spawnSync(command, args, { cwd: repo, encoding: 'utf8' });
  return { status: r.status, output: `${r.stdout}${r.stderr}` };
}

const configure = (dir, ...settings) =>
  run('cmake', ['-S', repo, '-B', dir, '-G', 'Ninja', '-DAMBRISA_TESTS=OFF', ...settings]);

test('a release configuration refuses a certificate, the test switches and a folder with generated secrets', () => {
  const cert = join(work, 'ca.pem');
  writeFileSync(cert, '-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n');
  const held = join(work, 'held');
  mkdirSync(join(held, 'update-key'), { recursive: true });
  const rows = [
    { settings: [`-DAMBRISA_DEV_CA=${cert}`], says: /AMBRISA_DEV_CA is set/ },
    { settings: ['-DAMBRISA_TEST_BUILD=ON'], says: /AMBRISA_TEST_BUILD is on/ },
    { settings: ['-DAMBRISA_SANITIZE=ON'], says: /AMBRISA_SANITIZE is on/ },
    { dir: held, settings: [], says: /update-key holds development secrets/ },
  ];
  for (const [i, row] of rows.entries()) {
    const r = configure(row.dir ?? join(work, `refused-${i}`), '-DAMBRISA_RELEASE=ON', ...row.settings);
    assert.notEqual(r.status, 0, `configured with ${row.settings}`);
    assert.match(r.output, /not a release build/);
    assert.match(r.output, row.says);
  }
});

test('a development folder keeps its generated values out of the cache, and turning it into a release fails', () => {
  const dir = join(work, 'dev');
  const dev = configure(dir);
  assert.equal(dev.status, 0, dev.output);
  const cache = readFileSync(join(dir, 'CMakeCache.txt'), 'utf8');
  assert.match(cache, /^AMBRISA_DEV_CA:FILEPATH=$/m);
  assert.match(cache, /^AMBRISA_UPDATE_PUBKEY:STRING=$/m);
  // Yet the build trusts them.
  const header = readFileSync(join(dir, 'generated', 'core', 'build_config.h'), 'utf8');
  assert.match(header, /kUpdatePubkey = "[A-Za-z0-9+/=]{152}"/);
  assert.match(header, /BEGIN CERTIFICATE/);

  const release = configure(dir, '-DAMBRISA_RELEASE=ON');
  assert.notEqual(release.status, 0);
  assert.match(release.output, /dev-cert holds development secrets/);
});

// Folders that look, to the scripts, like the builds they are (a cache and a program).
function fakeBuild(name, cache) {
  const dir = join(work, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'CMakeCache.txt'), cache);
  writeFileSync(join(dir, 'ambrisa'), '#!/bin/sh\n', { mode: 0o755 });
  return dir;
}

test('make-release.sh and make-deb.sh take only release builds', () => {
  const key = join(work, 'key');
  assert.equal(run('minisign', ['-G', '-W', '-f', '-p', `${key}.pub`, '-s', key]).status, 0);
  const release = 'AMBRISA_RELEASE:BOOL=ON\nAMBRISA_PACKAGE_MANAGED:BOOL=ON\nAMBRISA_TEST_BUILD:BOOL=OFF\n' +
    'AMBRISA_SANITIZE:BOOL=OFF\nAMBRISA_DEV_CA:FILEPATH=\nCMAKE_PROJECT_VERSION:STATIC=0.5.1\n';
  const rows = [
    { name: 'dev', cache: 'AMBRISA_RELEASE:BOOL=OFF\n', says: /AMBRISA_RELEASE is not ON/ },
    { name: 'test', cache: release.replace('AMBRISA_TEST_BUILD:BOOL=OFF', 'AMBRISA_TEST_BUILD:BOOL=ON'), says: /AMBRISA_TEST_BUILD is ON/ },
    { name: 'san', cache: release.replace('AMBRISA_SANITIZE:BOOL=OFF', 'AMBRISA_SANITIZE:BOOL=ON'), says: /AMBRISA_SANITIZE is ON/ },
    { name: 'ca', cache: release.replace('AMBRISA_DEV_CA:FILEPATH=', 'AMBRISA_DEV_CA:FILEPATH=/x/cert.pem'), says: /AMBRISA_DEV_CA is set/ },
  ];
  for (const row of rows) {
    const dir = fakeBuild(row.name, row.cache);
    const made = run('scripts/make-release.sh', ['--build-dir', dir, '--no-build', '--key', key, '--out', join(dir, 'out')]);
    assert.equal(made.status, 2, `${row.name}: ${made.output}`);
    assert.match(made.output, row.says);
    const deb = run('scripts/make-deb.sh', ['--build-dir', dir, '--no-check']);
    assert.equal(deb.status, 2, `${row.name}: ${deb.output}`);
    assert.match(deb.output, /not a package build/);
  }
  const noMarker = run('scripts/make-deb.sh', ['--build-dir', fakeBuild('nomarker', release.replace('PACKAGE_MANAGED:BOOL=ON', 'PACKAGE_MANAGED:BOOL=OFF')), '--no-check']);
  assert.match(noMarker.output, /AMBRISA_PACKAGE_MANAGED is not ON/);

  // A release build is taken, with the version it was configured with; a development build only
  // when asked for one.
  const good = fakeBuild('release', release);
  const made = run('scripts/make-release.sh', ['--build-dir', good, '--no-build', '--key', key, '--out', join(good, 'out')]);
  assert.equal(made.status, 0, made.output);
  assert.equal(JSON.parse(readFileSync(join(good, 'out', 'latest.json'), 'utf8')).version, '0.5.1');
  const withoutKey = run('scripts/make-release.sh', ['--build-dir', good, '--no-build', '--out', join(good, 'out2')]);
  assert.notEqual(withoutKey.status, 0);
  assert.match(withoutKey.output, /needs --key/);
  const dev = fakeBuild('dev-asked', 'AMBRISA_RELEASE:BOOL=OFF\n');
  const asked = run('scripts/make-release.sh', ['--build-dir', dev, '--no-build', '--development', '--key', key, '--out', join(dev, 'out')]);
  assert.equal(asked.status, 0, asked.output);
  // Without a version in the cache, the one in CMakeLists.txt.
  const version = /project\(ambrisa VERSION ([0-9.]+)/.exec(readFileSync(join(repo, 'CMakeLists.txt'), 'utf8'))[1];
  assert.equal(JSON.parse(readFileSync(join(dev, 'out', 'latest.json'), 'utf8')).version, version);
});
