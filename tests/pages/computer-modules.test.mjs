import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { test } from 'node:test';

const DIR = new URL('../../web/computer/', import.meta.url);

test('the workspace page\'s modules import one another one way only', () => {
  const imports = new Map();
  for (const name of readdirSync(DIR).filter((n) => n.endsWith('.js'))) {
    const source = readFileSync(new URL(name, DIR), 'utf8');
    imports.set(name, [...source.matchAll(/^import [^;]*? from '\.\/([^']+)';$/gms)].map((m) => m[1]));
  }
  assert.ok(imports.get('blocks.js').length > 0, 'imports are found');
  // Depth-first search; a module met again while it is still on the path closes a cycle.
  const cycles = [];
  const done = new Set();
  const visit = (name, path) => {
    if (path.includes(name)) return cycles.push([...path.slice(path.indexOf(name)), name].join(' -> '));
    if (done.has(name)) return undefined;
    for (const next of imports.get(name) ?? []) visit(next, [...path, name]);
    return done.add(name);
  };
  for (const name of imports.keys()) visit(name, []);
  assert.deepEqual(cycles, []);
});
