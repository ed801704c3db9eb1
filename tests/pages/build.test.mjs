import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { ROOT, buildPages, removeDir } from './harness.mjs';

const run = promisify(execFile);
const BUILD = path.join(ROOT, 'tools/build-pages.mjs');
const ORIGIN = 'https://127.0.0.1:47443';

describe('page build', () => {
  let first;
  let second;
  before(async () => {
    first = await buildPages(ORIGIN);
    second = await buildPages(ORIGIN);
  });
  after(async () => {
    await removeDir(first);
    await removeDir(second);
  });

  test('writes every page flat into the output folder, byte for byte the same each time', async () => {
    const names = (await readdir(first)).sort();
    // One html and one script for each page folder under web/.
    const pages = { index: ['index.html', 'start.js'], quick: ['quick.html', 'quick.js'],
      capture: ['capture.html', 'capture.js'], computer: ['computer.html', 'computer.js'] };
    const folders = await readdir(new URL('../../web/', import.meta.url));
    assert.deepEqual(names, folders.filter((f) => pages[f]).flatMap((f) => pages[f]).sort());
    assert.ok(names.includes('index.html') && names.includes('start.js'));
    assert.deepEqual((await readdir(second)).sort(), names);
    for (const name of names) {
      const a = await readFile(path.join(first, name));
      const b = await readFile(path.join(second, name));
      assert.ok(a.equals(b), `${name} differs between two builds`);
    }
  });

  test('bakes the service origin into a self-contained script', async () => {
    const script = await readFile(path.join(first, 'start.js'), 'utf8');
    assert.ok(script.includes(`"${ORIGIN}`), 'origin literal missing');
    assert.doesNotMatch(script, /SERVICE_ORIGIN/);
    assert.doesNotMatch(script, /^\s*(import|export)\b/m);
    assert.doesNotMatch(script, /sourceMappingURL/);
  });

  test('the markup only uses what the content-security policy allows', async () => {
    const html = await readFile(path.join(first, 'index.html'), 'utf8');
    assert.doesNotMatch(html, /\sstyle\s*=/i, 'style attributes are blocked');
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'inline event handlers are blocked');
    assert.doesNotMatch(html, /\sintegrity\s*=/i, 'the program adds integrity itself');
    assert.deepEqual(html.match(/<script\b[^>]*>[\s\S]*?<\/script>/gi), ['<script src="start.js"></script>']);
    assert.deepEqual(html.match(/<style\b[^>]*>/gi), ['<style nonce="__STYLE_NONCE__">']);
  });

  const refusals = [
    ['no --out', ['--origin', ORIGIN], /missing --out/],
    ['no --origin', ['--out', 'x'], /missing --origin/],
    ['an origin with a path', ['--out', 'x', '--origin', `${ORIGIN}/`], /bare origin/],
    ['an origin that is not a URL', ['--out', 'x', '--origin', '127.0.0.1:47443'], /bare origin|not a URL/],
    ['a non-web scheme', ['--out', 'x', '--origin', 'file:///tmp'], /bare origin/],
    ['an unknown option', ['--out', 'x', '--origin', ORIGIN, '--watch'], /Unknown option '--watch'/],
  ];
  for (const [name, args, message] of refusals) {
    test(`refuses ${name} with a message`, async () => {
      await assert.rejects(run(process.execPath, [BUILD, ...args], { cwd: ROOT }), (err) => {
        assert.equal(err.code, 1);
        assert.match(err.stderr, /^build-pages: /);
        assert.match(err.stderr, message);
        return true;
      });
    });
  }
});
