// The file picker's search over the real folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startAgent } from './harness.mjs';

async function signedIn(t, files) {
  const started = startAgent({ files, env: { AMBRISA_DEMO_SIGNED_IN: '1' } });
  t.after(started.cleanup);
  await started.agent.next('commands');
  return started;
}

async function find(agent, query) {
  agent.send({ type: 'files', query });
  const reply = await agent.next('files');
  assert.equal(reply.quiet, true);
  return reply.items;
}

test('files containing the query, ignoring case, without .git and node_modules', async (t) => {
  const { agent } = await signedIn(t, {
    'README.md': '',
    'src/Readme.txt': '',
    'docs/readme/index.md': '',
    'src/main.c': '',
    '.git/readme-internal': '',
    'node_modules/pkg/README.md': '',
    'lib/node_modules_notes.md': '',
  });
  assert.deepEqual(await find(agent, 'readme'), ['README.md', 'src/Readme.txt', 'docs/readme/index.md']);
  assert.deepEqual(await find(agent, 'MAIN.C'), ['src/main.c']);
  assert.deepEqual(await find(agent, 'node_modules'), ['lib/node_modules_notes.md']);
  assert.deepEqual(await find(agent, 'zzz'), []);

  // Files made by the agent or by a terminal command show up at once.
  agent.send({ type: 'mode', mode: 'auto' });
  agent.send({ type: 'prompt', text: 'write new-readme.md' });
  await agent.next('turn.completed');
  agent.send({ type: 'shell', command: 'touch shell-readme.txt' });
  await agent.next('shell.end');
  const found = await find(agent, 'readme');
  assert.ok(found.includes('new-readme.md') && found.includes('shell-readme.txt'), found.join(' '));
});

test('a large folder gives at most 50 results, quickly', async (t) => {
  const { agent, root } = await signedIn(t);
  for (let d = 0; d < 100; d++) {
    const dir = path.join(root, `dir${d}`);
    mkdirSync(dir);
    for (let f = 0; f < 100; f++) writeFileSync(path.join(dir, `file${f}.txt`), '');
  }
  let started = Date.now();
  const all = await find(agent, '');
  const firstMs = Date.now() - started;
  assert.equal(all.length, 50);
  started = Date.now();
  assert.deepEqual(await find(agent, 'dir42/file7'), ['dir42/file7.txt', 'dir42/file70.txt', 'dir42/file71.txt',
    'dir42/file72.txt', 'dir42/file73.txt', 'dir42/file74.txt', 'dir42/file75.txt', 'dir42/file76.txt',
    'dir42/file77.txt', 'dir42/file78.txt', 'dir42/file79.txt']);
  const secondMs = Date.now() - started;
  assert.ok(firstMs < 3000, `the first search took ${firstMs} ms`);
  assert.ok(secondMs < 500, `a search with the folder known took ${secondMs} ms`);
});
