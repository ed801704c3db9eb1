// Unified diffs of one file's change, with a single hunk around the changed lines.

const CONTEXT = 3;

function splitLines(text) {
  if (text === '') return [];
  const parts = text.split('\n');
  const last = parts.pop();
  const lines = parts.map((line) => ({ text: line, eol: true }));
  if (last !== '') lines.push({ text: last, eol: false });
  return lines;
}

const same = (a, b) => a.text === b.text && a.eol === b.eol;

function range(start, count) {
  return `${count === 0 ? start : start + 1},${count}`;
}

// oldText or newText is null when the file does not exist on that side. Returns '' when
// nothing changes.
export function unifiedDiff(path, oldText, newText) {
  const a = splitLines(oldText ?? '');
  const b = splitLines(newText ?? '');
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && same(a[prefix], b[prefix])) prefix++;
  let suffix = 0;
  while (suffix < a.length - prefix && suffix < b.length - prefix
    && same(a[a.length - 1 - suffix], b[b.length - 1 - suffix])) suffix++;
  if (oldText !== null && newText !== null && prefix === a.length && prefix === b.length) return '';

  const start = Math.max(0, prefix - CONTEXT);
  const after = Math.min(CONTEXT, suffix);
  const oldEnd = a.length - suffix + after;
  const newEnd = b.length - suffix + after;
  const out = [`diff --git a/${path} b/${path}`];
  if (oldText === null) out.push('new file mode 100644');
  if (newText === null) out.push('deleted file mode 100644');
  // Like git, an empty file created or deleted has no hunk and no file lines.
  if (a.length === 0 && b.length === 0) return `${out.join('\n')}\n`;
  out.push(oldText === null ? '--- /dev/null' : `--- a/${path}`);
  out.push(newText === null ? '+++ /dev/null' : `+++ b/${path}`);
  out.push(`@@ -${range(start, oldEnd - start)} +${range(start, newEnd - start)} @@`);
  const emit = (mark, line) => {
    out.push(mark + line.text);
    if (!line.eol) out.push('\\ No newline at end of file');
  };
  for (let i = start; i < prefix; i++) emit(' ', a[i]);
  for (let i = prefix; i < a.length - suffix; i++) emit('-', a[i]);
  for (let i = prefix; i < b.length - suffix; i++) emit('+', b[i]);
  for (let i = a.length - suffix; i < oldEnd; i++) emit(' ', a[i]);
  return `${out.join('\n')}\n`;
}

export function countChanges(diff) {
  let added = 0;
  let removed = 0;
  let inHunk = false;
  for (const line of diff.split('\n')) {
    if (line.startsWith('@@')) inHunk = true;
    else if (inHunk && line.startsWith('+')) added++;
    else if (inHunk && line.startsWith('-')) removed++;
  }
  return { added, removed };
}

// A short summary in the style of `git diff --stat` for one file.
export function diffStat(path, diff) {
  const { added, removed } = countChanges(diff);
  const bar = '+'.repeat(Math.min(added, 30)) + '-'.repeat(Math.min(removed, 30));
  const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
  return ` ${path} | ${added + removed} ${bar}\n 1 file changed, ${plural(added, 'insertion')}(+), `
    + `${plural(removed, 'deletion')}(-)\n`;
}
