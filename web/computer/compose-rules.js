// The composer's pure rules: what the slash popup lists, where a dropped path lies relative to the
// folder, how mentions and attached text files are written into the text. No DOM here, so these
// run under plain Node as well.

export const MAX_PICTURES = 8;
export const MAX_PICTURE_BYTES = 8388608;
export const PICTURE_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];
export const MAX_DOC_CHARS = 200000;
export const MAX_COMMAND_ROWS = 40;
// The popup lists at most this many files: nobody reads further, and a search that matches a
// whole tree must not cost a layout of thousands of rows.
export const MAX_FILE_ROWS = 100;

// The run of non-blank characters that ends at the caret.
export function wordBefore(text, caret) {
  return /\S*$/.exec(text.slice(0, caret))[0];
}

/**
 * The rows of the slash popup for the whole text, or null when the text is not "/" followed by
 * non-blank characters only. Each row: { label, description, insert } where insert is the text
 * that picking the row puts into the input.
 */
export function slashRows(text, commands, presets) {
  const match = /^\/(\S*)$/.exec(text);
  if (!match) return null;
  const query = match[1].toLowerCase();
  const rows = [];
  for (const command of commands) {
    if (rows.length === MAX_COMMAND_ROWS) break;
    const name = command?.name;
    if (typeof name !== 'string' || !name.startsWith(query)) continue;
    rows.push({ label: `/${name}`, description: text0(command.description), insert: `/${name} ` });
  }
  if (query !== '') {
    for (const [name, description] of Object.entries(presets)) {
      const full = `presets ${name}`;
      if (full.startsWith(query)) rows.push({ label: `/${full}`, description: text0(description), insert: `/${full} ` });
    }
  }
  return rows;
}

const text0 = (value) => (typeof value === 'string' ? value : '');

// Back-slashes to "/", no trailing "/".
const normalise = (path) => path.replaceAll('\\', '/').replace(/\/+$/, '');

/**
 * Where `path` lies relative to `folder`: { where: 'self' }, { where: 'inside', rel } or
 * { where: 'outside' }. A folder on a drive letter compares without regard to case, as its
 * file system does.
 */
export function placeInFolder(folder, path) {
  const base = normalise(folder);
  const entry = normalise(path);
  const fold = /^[A-Za-z]:/.test(base) ? (text) => text.toLowerCase() : (text) => text;
  if (fold(entry) === fold(base)) return { where: 'self' };
  if (fold(entry).startsWith(`${fold(base)}/`)) return { where: 'inside', rel: entry.slice(base.length + 1) };
  return { where: 'outside' };
}

// "@path", a folder with "/" after it; quoted inside the "@" when the path holds a blank.
export function mention(rel, dir) {
  const path = dir ? `${rel}/` : rel;
  return /\s/.test(path) ? `@"${path}"` : `@${path}`;
}

/**
 * Puts the mentions into `text` at the caret (at the end when the caret is at the start), joined
 * by blanks and followed by one, with a blank before them unless the text before already ends in
 * one. Answers the new text and the caret after the insertion.
 */
export function insertMentions(text, caret, mentions) {
  const at = caret === 0 ? text.length : caret;
  const before = text.slice(0, at);
  const gap = before !== '' && !/\s$/.test(before) ? ' ' : '';
  const insert = `${gap}${mentions.join(' ')} `;
  return { text: before + insert + text.slice(at), caret: at + insert.length };
}

// A text file's content for attaching: its first MAX_DOC_CHARS characters, never half of a pair.
export function cutDoc(text) {
  if (text.length <= MAX_DOC_CHARS) return { text, cut: false };
  let end = MAX_DOC_CHARS;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return { text: text.slice(0, end), cut: true };
}

// The prompt's text: each attached file as a "[File: name]" block fenced by "~~~~" lines, then
// the typed text. `label` is "File" or "Datei" by the page's language.
export function promptText(docs, typed, label) {
  if (docs.length === 0) return typed;
  const blocks = docs.map((doc) => `[${label}: ${doc.name}]\n~~~~\n${doc.text}\n~~~~\n`);
  return `${blocks.join('\n')}\n${typed}`;
}
