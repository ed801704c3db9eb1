// The folder's uncommitted changes as git sees them.
import { execFile } from 'node:child_process';

const MAX_DIFF = 512 * 1024;

function git(root, args) {
  return new Promise((resolve, reject) => {
    execFile('git', args, { cwd: root, maxBuffer: 16 * 1024 * 1024, timeout: 15000, env: { ...process.env, GIT_OPTIONAL_LOCKS: '0' } },
      (err, stdout) => (err ? reject(err) : resolve(stdout)));
  });
}

// { stat, untracked, diff } of the work tree against the index, or null when the folder is not
// in a git work tree (or git is missing).
export async function projectDiff(root) {
  try {
    if ((await git(root, ['rev-parse', '--is-inside-work-tree'])).trim() !== 'true') return null;
  } catch {
    return null;
  }
  const [stat, diff, untracked] = await Promise.all([
    git(root, ['diff', '--stat']),
    git(root, ['diff']),
    git(root, ['ls-files', '--others', '--exclude-standard', '-z']),
  ]);
  return {
    stat,
    untracked: untracked.split('\0').filter(Boolean),
    diff: diff.length > MAX_DIFF ? `${diff.slice(0, MAX_DIFF)}\n… (diff cut at ${MAX_DIFF} bytes)\n` : diff,
  };
}
