// Reading and changing files of the project folder. Every path comes from a prompt, so each is
// checked to stay inside the folder, symbolic links included.
import { lstat, mkdir, open, readdir, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';

export class OutsideFolder extends Error {}

function isInside(root, target) {
  return target === root || target.startsWith(root.endsWith(path.sep) ? root : root + path.sep);
}

async function exists(file) {
  try {
    await lstat(file);
    return true;
  } catch (err) {
    if (err.code === 'ENOENT' || err.code === 'ENOTDIR') return false;
    throw err;
  }
}

// Returns the absolute path of `relative` inside `root`, or throws OutsideFolder with a reason
// fit for the user.
export async function resolveInside(root, relative) {
  if (typeof relative !== 'string' || relative.trim() === '') throw new OutsideFolder('no path was given');
  if (relative.includes('\0')) throw new OutsideFolder('the path contains a NUL character');
  if (path.isAbsolute(relative)) throw new OutsideFolder(`${relative} is an absolute path`);
  const segments = relative.split(/[\\/]+/);
  if (segments.includes('..')) throw new OutsideFolder(`${relative} climbs out with ".."`);
  if (segments[0] === '.git') throw new OutsideFolder('files under .git are left alone');

  const realRoot = await realpath(root);
  const target = path.resolve(realRoot, relative);
  // The deepest part of the path that exists decides where the rest would land.
  let existing = target;
  while (!(await exists(existing))) existing = path.dirname(existing);
  let real;
  try {
    real = await realpath(existing);
  } catch {
    throw new OutsideFolder(`${relative} goes through a link that leads nowhere`);
  }
  if (!isInside(realRoot, real)) throw new OutsideFolder(`${relative} leads out of the project folder`);
  return target;
}

// The text of a file, or null when there is none.
export async function readText(file) {
  try {
    return await readFile(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
}

export async function writeInside(root, relative, content) {
  const file = await resolveInside(root, relative);
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, content);
  return file;
}

export async function deleteInside(root, relative) {
  const file = await resolveInside(root, relative);
  const info = await lstat(file);
  if (!info.isFile()) throw new OutsideFolder(`${relative} is not a plain file`);
  await rm(file);
}

// The top level of the folder, folders first, each folder with a trailing slash.
export async function listTop(root, limit = 200) {
  const entries = await readdir(root, { withFileTypes: true });
  const folders = entries.filter((e) => e.isDirectory()).map((e) => `${e.name}/`).sort();
  const files = entries.filter((e) => !e.isDirectory()).map((e) => e.name).sort();
  const names = [...folders, ...files];
  return { names: names.slice(0, limit), folders: folders.length, files: files.length, more: Math.max(0, names.length - limit) };
}

// The first readable plain file among the candidates, as { relative, file }, or null.
export async function firstFile(root, candidates) {
  for (const relative of candidates) {
    try {
      const file = await resolveInside(root, relative);
      if ((await lstat(file)).isFile()) return { relative, file };
    } catch {
      // not a file of this folder
    }
  }
  return null;
}

// The start of a file as text; binary files are described instead.
export async function readHead(file, maxBytes = 8192) {
  const handle = await open(file, 'r');
  try {
    const { size } = await handle.stat();
    const buffer = Buffer.alloc(Math.min(size, maxBytes));
    const { bytesRead } = await handle.read(buffer, 0, buffer.length, 0);
    const bytes = buffer.subarray(0, bytesRead);
    if (bytes.includes(0)) return { text: `(binary file, ${size} bytes)\n`, size, binary: true };
    let text = bytes.toString('utf8');
    if (size > bytesRead) text += `\n… (${size - bytesRead} more bytes)\n`;
    return { text, size, binary: false };
  } finally {
    await handle.close();
  }
}
