// Finds project files by part of their path, for the desktop's file picker. The folder is walked
// once and the list kept for a few seconds, so typing a query letter by letter stays cheap even
// in a large folder.
import { readdir } from 'node:fs/promises';
import path from 'node:path';

const SKIPPED = new Set(['.git', 'node_modules']);

export class FileSearch {
  constructor(root, { maxEntries = 50000, maxResults = 50, keepMs = 5000 } = {}) {
    this.root = root;
    this.maxEntries = maxEntries;
    this.maxResults = maxResults;
    this.keepMs = keepMs;
    this.walk = null; // { promise, at }
  }

  // Project-relative paths (with "/") of plain files, in walk order, at most maxEntries.
  files() {
    if (!this.walk || Date.now() - this.walk.at > this.keepMs) {
      this.walk = { promise: this.walkFolder(), at: Date.now() };
    }
    return this.walk.promise;
  }

  // Drops the kept list, after the agent itself changed files.
  forget() {
    this.walk = null;
  }

  async walkFolder() {
    const found = [];
    const pending = [''];
    let visited = 0;
    while (pending.length > 0 && visited < this.maxEntries) {
      const folder = pending.shift();
      let entries;
      try {
        entries = await readdir(path.join(this.root, folder), { withFileTypes: true });
      } catch {
        continue; // unreadable or vanished: skip it
      }
      entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      for (const entry of entries) {
        if (++visited > this.maxEntries) break;
        const relative = folder === '' ? entry.name : `${folder}/${entry.name}`;
        if (entry.isDirectory()) {
          if (!SKIPPED.has(entry.name)) pending.push(relative);
        } else {
          found.push(relative);
        }
      }
    }
    return found;
  }

  // Paths containing the query, ignoring case; those whose file name contains it come first.
  async search(query) {
    const needle = String(query ?? '').toLowerCase();
    const files = await this.files();
    const byName = [];
    const byPath = [];
    for (const file of files) {
      const lower = file.toLowerCase();
      if (!lower.includes(needle)) continue;
      (lower.slice(lower.lastIndexOf('/') + 1).includes(needle) ? byName : byPath).push(file);
      if (byName.length >= this.maxResults) break;
    }
    return [...byName, ...byPath].slice(0, this.maxResults);
  }
}
