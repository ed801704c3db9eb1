// Paths taken from prompts must stay inside the project folder, symbolic links included.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { OutsideFolder, resolveInside } from '../workspace.mjs';
import { makeFolder } from './harness.mjs';

test('resolveInside accepts paths in the folder and refuses the ways out', async (t) => {
  const outside = makeFolder({ 'target.txt': 'outside\n' });
  const project = makeFolder({ 'src/main.c': 'int main;\n', 'notes.txt': 'n\n' });
  const root = project.root;
  symlinkSync(outside.root, path.join(root, 'out-dir'));
  symlinkSync(path.join(outside.root, 'target.txt'), path.join(root, 'out-file.txt'));
  symlinkSync(path.join(root, 'src'), path.join(root, 'in-dir'));
  symlinkSync(path.join(root, 'missing-target'), path.join(root, 'dangling.txt'));
  mkdirSync(path.join(root, 'empty'));
  t.after(() => {
    project.cleanup();
    outside.cleanup();
  });
  const real = realpathSync(root);

  const accepted = [
    ['notes.txt', 'notes.txt'],
    ['src/main.c', 'src/main.c'],
    ['new/deep/file.txt', 'new/deep/file.txt'],
    ['./empty/x.txt', 'empty/x.txt'],
    ['in-dir/other.c', 'in-dir/other.c'],
  ];
  for (const [relative, expected] of accepted) {
    await t.test(`accepts ${relative}`, async () => {
      assert.equal(await resolveInside(root, relative), path.join(real, expected));
    });
  }

  const refused = [
    '/etc/passwd',
    '../escape.txt',
    'src/../../escape.txt',
    'out-dir/new.txt',
    'out-dir/target.txt',
    'out-file.txt',
    'dangling.txt',
    '.git/config',
    '',
  ];
  for (const relative of refused) {
    await t.test(`refuses ${JSON.stringify(relative)}`, async () => {
      await assert.rejects(resolveInside(root, relative), OutsideFolder);
    });
  }
});
