// The diffs shown for approval must apply: each case is applied with `git apply` to the old
// file and must give the new one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { countChanges, diffStat, unifiedDiff } from '../diff.mjs';
import { makeFolder } from './harness.mjs';

const lines = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}\n`).join('');
const hasGit = (() => {
  try {
    execFileSync('git', ['--version']);
    return true;
  } catch {
    return false;
  }
})();

const CASES = [
  { name: 'new file', before: null, after: 'one\ntwo\n' },
  { name: 'deleted file', before: 'one\ntwo\n', after: null },
  { name: 'deleted empty file', before: '', after: null },
  { name: 'change in the middle of a long file', before: lines(1, 40), after: lines(1, 19) + 'changed\n' + lines(21, 40) },
  { name: 'change on the first line', before: lines(1, 10), after: 'first\n' + lines(2, 10) },
  { name: 'lines appended', before: lines(1, 10), after: lines(1, 12) },
  { name: 'lines removed at the end', before: lines(1, 10), after: lines(1, 4) },
  { name: 'changes far apart', before: lines(1, 30), after: 'top\n' + lines(2, 29) + 'bottom\n' },
  { name: 'newline added at the end', before: 'a\nb', after: 'a\nb\n' },
  { name: 'last line without newline changed', before: 'a\nb', after: 'a\nc' },
  { name: 'everything replaced', before: 'x\ny\n', after: 'p\nq\nr\n' },
];

test('diffs apply with git and give the new text', { skip: !hasGit && 'git is not installed' }, async (t) => {
  for (const { name, before, after } of CASES) {
    await t.test(name, () => {
      const folder = makeFolder(before === null ? {} : { 'f.txt': before });
      try {
        const diff = unifiedDiff('f.txt', before, after);
        writeFileSync(path.join(folder.root, 'change.patch'), diff);
        execFileSync('git', ['apply', 'change.patch'], { cwd: folder.root, stdio: 'pipe' });
        const file = path.join(folder.root, 'f.txt');
        if (after === null) assert.equal(existsSync(file), false);
        else assert.equal(readFileSync(file, 'utf8'), after);
      } finally {
        folder.cleanup();
      }
    });
  }
});

test('a diff keeps to the changed lines and three lines of context', () => {
  const diff = unifiedDiff('f.txt', lines(1, 40), lines(1, 19) + 'changed\n' + lines(21, 40));
  assert.match(diff, /^@@ -17,7 \+17,7 @@$/m);
  assert.doesNotMatch(diff, /line 16\n/);
  assert.deepEqual(countChanges(diff), { added: 1, removed: 1 });
});

test('no change gives no diff, and the stat counts the lines', () => {
  assert.equal(unifiedDiff('f.txt', 'same\n', 'same\n'), '');
  const diff = unifiedDiff('f.txt', 'a\n-- b\n', 'a\n');
  assert.deepEqual(countChanges(diff), { added: 0, removed: 1 });
  assert.match(diffStat('f.txt', unifiedDiff('f.txt', null, 'x\ny\n')), /f\.txt \| 2 \+\+\n 1 file changed, 2 insertions\(\+\), 0 deletions\(-\)/);
});
