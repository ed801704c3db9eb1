// A release must never trust what a development build generated (a certificate authority for
// the stand-in service, an update key pair without a password): whoever holds that build folder
// could pose as the service and sign updates. The configuration and the two scripts that make
// releases refuse every way such a folder or setting could reach one.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

const key = join(work, 'key');
const makeKey = () => {
  if (!existsSync(key)) assert.equal(run('minisign', ['-G', '-W', '-f', '-p', `${key}.pub`, '-s', key]).status, 0);
};
// Packs what the folder holds, without building: what a release folder offers once built.
const packAsIs = (dir, out = 'out') =>
  run('scripts/make-release.sh', ['--build-dir', dir, '--no-build', '--key', key, '--out', join(dir, out)]);
const placeProgram = (dir) => {
  writeFileSync(join(dir, 'ambrisa'), '#!/bin/sh\n', { mode: 0o755 });
  writeFileSync(join(dir, 'ambrisa-agent-entry'), '#!/bin/sh\n', { mode: 0o755 });
};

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

  // The stopped configuration left AMBRISA_RELEASE=ON in the cache, beside the development
  // program: packing it as it is stays refused, also once its secrets are deleted.
  assert.match(readFileSync(join(dir, 'CMakeCache.txt'), 'utf8'), /^AMBRISA_RELEASE:BOOL=ON$/m);
  makeKey();
  placeProgram(dir);
  const held = packAsIs(dir);
  assert.equal(held.status, 2, held.output);
  assert.match(held.output, /dev-cert\/ holds development secrets/);
  rmSync(join(dir, 'dev-cert'), { recursive: true });
  rmSync(join(dir, 'update-key'), { recursive: true });
  const cleared = packAsIs(dir);
  assert.equal(cleared.status, 2, cleared.output);
  assert.match(cleared.output, /last configuration did not finish as a release build/);
  assert.ok(!existsSync(join(dir, 'out')), 'nothing was packed');
});

test('a release folder is packed as it is while its last configuration finished as a release', () => {
  makeKey();
  const dir = join(work, 'rel');
  const pubkey = `-DAMBRISA_UPDATE_PUBKEY=${readFileSync(`${key}.pub`).toString('base64')}`;
  const first = configure(dir, '-DAMBRISA_RELEASE=ON', pubkey);
  assert.equal(first.status, 0, first.output);
  placeProgram(dir);
  const packed = packAsIs(dir);
  assert.equal(packed.status, 0, packed.output);

  // A configuration that stops keeps the release settings in the cache; the folder is refused
  // until one finishes again.
  const stopped = configure(dir, '-DAMBRISA_SERVICE_ORIGIN=http://chat.example');
  assert.notEqual(stopped.status, 0);
  assert.match(readFileSync(join(dir, 'CMakeCache.txt'), 'utf8'), /^AMBRISA_RELEASE:BOOL=ON$/m);
  const refused = packAsIs(dir, 'out2');
  assert.equal(refused.status, 2, refused.output);
  assert.match(refused.output, /last configuration did not finish as a release build/);
  const again = configure(dir, '-DAMBRISA_SERVICE_ORIGIN=https://chat.example');
  assert.equal(again.status, 0, again.output);
  const repacked = packAsIs(dir, 'out3');
  assert.equal(repacked.status, 0, repacked.output);
});

// Folders that look, to the scripts, like the builds they are (a cache and a program), with the
// stamp of a finished release configuration unless told otherwise.
function fakeBuild(name, cache, { stamp = true, holds = [] } = {}) {
  const dir = join(work, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'CMakeCache.txt'), cache);
  placeProgram(dir);
  if (stamp) writeFileSync(join(dir, 'release-configuration.stamp'), '');
  for (const folder of holds) mkdirSync(join(dir, folder));
  return dir;
}

test('make-release.sh and make-deb.sh take only release builds', () => {
  makeKey();
  const release = 'AMBRISA_RELEASE:BOOL=ON\nAMBRISA_PACKAGE_MANAGED:BOOL=ON\nAMBRISA_TEST_BUILD:BOOL=OFF\n' +
    'AMBRISA_SANITIZE:BOOL=OFF\nAMBRISA_DEV_CA:FILEPATH=\nCMAKE_PROJECT_VERSION:STATIC=0.5.1\n';
  const withTest = (value) => release.replace('AMBRISA_TEST_BUILD:BOOL=OFF', value);
  // Every value CMake takes for "on" is on, however the cache spells it.
  const rows = [
    { name: 'dev', cache: 'AMBRISA_RELEASE:BOOL=OFF\n', says: /AMBRISA_RELEASE is off/ },
    ...['0', 'no', 'False', 'n', 'IGNORE', 'x-NOTFOUND', ''].map((value, i) => ({
      name: `not-release-${i}`, cache: release.replace('AMBRISA_RELEASE:BOOL=ON', `AMBRISA_RELEASE:BOOL=${value}`),
      says: /AMBRISA_RELEASE is off/,
    })),
    ...['ON', '1', 'yes', 'True', 'y', '2', '0.0', 'notfound', "'on'", ' on \t'].map((value, i) => ({
      name: `test-${i}`, cache: withTest(`AMBRISA_TEST_BUILD:BOOL=${value}`), says: /AMBRISA_TEST_BUILD is on/,
    })),
    // Quoted, untyped, indented, or given again further down: the entry CMake loads.
    { name: 'quoted', cache: withTest('"AMBRISA_TEST_BUILD":BOOL=1'), says: /AMBRISA_TEST_BUILD is on/ },
    { name: 'untyped', cache: withTest('AMBRISA_TEST_BUILD=yes'), says: /AMBRISA_TEST_BUILD is on/ },
    { name: 'indented', cache: withTest('  AMBRISA_TEST_BUILD:BOOL=1'), says: /AMBRISA_TEST_BUILD is on/ },
    { name: 'later', cache: `${release}AMBRISA_SANITIZE:BOOL=TRUE\n`, says: /AMBRISA_SANITIZE is on/ },
    { name: 'ca', cache: release.replace('AMBRISA_DEV_CA:FILEPATH=', 'AMBRISA_DEV_CA:FILEPATH=/x/cert.pem'), says: /AMBRISA_DEV_CA is set/ },
    { name: 'cert', cache: release, holds: ['dev-cert'], says: /dev-cert\/ holds development secrets/ },
    { name: 'keys', cache: release, holds: ['update-key'], says: /update-key\/ holds development secrets/ },
    { name: 'unfinished', cache: release, stamp: false, says: /last configuration did not finish as a release build/ },
  ];
  for (const row of rows) {
    const dir = fakeBuild(row.name, row.cache, row);
    const made = packAsIs(dir);
    assert.equal(made.status, 2, `${row.name}: ${made.output}`);
    assert.match(made.output, row.says, row.name);
    assert.ok(!existsSync(join(dir, 'out')), `${row.name}: nothing was packed`);
    const deb = run('scripts/make-deb.sh', ['--build-dir', dir, '--no-check']);
    assert.notEqual(deb.status, 0, `${row.name}: ${deb.output}`);
    // make-deb.sh always builds, which configures an unfinished folder again (this one has no
    // build files to do it with); it looks for the stamp once the build is done.
    if (row.stamp === false) continue;
    assert.equal(deb.status, 2, `${row.name}: ${deb.output}`);
    assert.match(deb.output, /not a package build/, row.name);
    assert.match(deb.output, row.says, row.name);
  }
  const noMarker = run('scripts/make-deb.sh', ['--build-dir', fakeBuild('nomarker', release.replace('PACKAGE_MANAGED:BOOL=ON', 'PACKAGE_MANAGED:BOOL=OFF')), '--no-check']);
  assert.match(noMarker.output, /AMBRISA_PACKAGE_MANAGED is off/);

  // A release build is taken, with the version it was configured with, whichever way its
  // switches are spelt; a development build only when asked for one.
  for (const [name, cache] of [['release', release],
    ['release-spelt', release.replace('RELEASE:BOOL=ON', 'RELEASE:BOOL=1').replace('TEST_BUILD:BOOL=OFF', 'TEST_BUILD:BOOL=no')
      .replace('SANITIZE:BOOL=OFF', "SANITIZE:BOOL='0'")]]) {
    const good = fakeBuild(name, cache);
    const made = packAsIs(good);
    assert.equal(made.status, 0, `${name}: ${made.output}`);
    assert.equal(JSON.parse(readFileSync(join(good, 'out', 'latest.json'), 'utf8')).version, '0.5.1');
  }
  const good = join(work, 'release');
  const withoutKey = run('scripts/make-release.sh', ['--build-dir', good, '--no-build', '--out', join(good, 'out2')]);
  assert.notEqual(withoutKey.status, 0);
  assert.match(withoutKey.output, /needs --key/);
  const dev = fakeBuild('dev-asked', 'AMBRISA_RELEASE:BOOL=OFF\n', { stamp: false, holds: ['update-key'] });
  const asked = run('scripts/make-release.sh', ['--build-dir', dev, '--no-build', '--development', '--key', key, '--out', join(dev, 'out')]);
  assert.equal(asked.status, 0, asked.output);
  // Without a version in the cache, the one in CMakeLists.txt.
  const version = /project\(ambrisa VERSION ([0-9.]+)/.exec(readFileSync(join(repo, 'CMakeLists.txt'), 'utf8'))[1];
  assert.equal(JSON.parse(readFileSync(join(dev, 'out', 'latest.json'), 'utf8')).version, version);
});
