// How the agent starts and ends, the environment variables that script it for the desktop's
// tests, a slow reader, and the bundled single-file build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { AgentProcess, makeFolder, startAgent } from './harness.mjs';

test('AMBRISA_DEMO_RECORD appends every received message', async (t) => {
  const record = makeFolder();
  t.after(record.cleanup);
  const file = path.join(record.root, 'received.jsonl');
  const { agent, cleanup } = startAgent({ env: { AMBRISA_DEMO_RECORD: file } });
  t.after(cleanup);
  const sent = [{ type: 'login', key: 'k' }, { type: 'noop' }, { type: 'files', query: 'x' }];
  agent.sendRaw('not json\n');
  for (const message of sent) agent.send(message);
  await agent.next('files');
  assert.deepEqual(readFileSync(file, 'utf8').trim().split('\n').map((line) => JSON.parse(line)), sent);
});

test('the agent can be told to end by itself', async (t) => {
  const cases = [
    { env: { AMBRISA_DEMO_CRASH: '3' }, code: 3, atLeastMs: 0 },
    { env: { AMBRISA_DEMO_CRASH: 'yes' }, code: 1, atLeastMs: 0 },
    { env: { AMBRISA_DEMO_EXIT_AFTER_MS: '300' }, code: 0, atLeastMs: 300 },
    { env: { AMBRISA_DEMO_CRASH: '7', AMBRISA_DEMO_EXIT_AFTER_MS: '200' }, code: 7, atLeastMs: 200 },
  ];
  for (const { env, code, atLeastMs } of cases) {
    await t.test(JSON.stringify(env), async () => {
      const started = Date.now();
      const { agent, cleanup } = startAgent({ env });
      t.after(cleanup);
      await agent.next('auth.needed');
      const result = await agent.exited;
      assert.equal(result.code, code);
      assert.ok(Date.now() - started >= atLeastMs);
      assert.match(agent.stderr, new RegExp(`ending by itself with exit code ${code}`));
    });
  }
});

test('a flood on standard error does not hold up the protocol', async (t) => {
  const { agent, cleanup } = startAgent({ env: { AMBRISA_DEMO_STDERR_FLOOD: '3000000' } });
  t.after(cleanup);
  await agent.next('auth.needed');
  agent.send({ type: 'login', key: 'k' });
  await agent.next('ready');
  await agent.waitFor(() => agent.stderr.length >= 3000000, 10000, 'the whole flood');
  assert.ok(agent.stderr.split('\n').filter(Boolean).every((line) => line.startsWith('ambrisa demo agent: ')));
});

test('a reader that stops for a while loses nothing', async (t) => {
  const { agent, cleanup } = startAgent({ env: { AMBRISA_DEMO_SIGNED_IN: '1' } });
  t.after(cleanup);
  await agent.next('commands');
  agent.send({ type: 'shell', command: 'head -c 4000000 /dev/zero | tr "\\0" x' });
  await agent.next('shell.start');
  agent.child.stdout.pause();
  await new Promise((resolve) => setTimeout(resolve, 500));
  agent.child.stdout.resume();
  const run = await agent.upTo('shell.end', 20000);
  const streamed = run.filter((m) => m.type === 'shell.output').map((m) => m.text).join('');
  assert.equal(streamed.length, 4000000);
  assert.ok(/^x+$/.test(streamed));
  assert.ok(run.at(-1).ok);
});

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const hasEsbuild = existsSync(path.join(root, 'node_modules/esbuild/package.json'));

test('the bundle runs as one CommonJS file inside a module package', { skip: !hasEsbuild && 'esbuild is not installed (npm ci)' }, async (t) => {
  // A folder whose package.json says "module", like a build folder inside this repository.
  const build = makeFolder({ 'package.json': '{ "type": "module" }\n' });
  t.after(build.cleanup);
  const bundle = path.join(build.root, 'resources/cli/ambrisa.js');
  execFileSync(process.execPath, [path.join(root, 'tools/demo-agent/bundle.mjs'), '--out', bundle], { stdio: 'pipe' });
  assert.doesNotMatch(readFileSync(bundle, 'utf8'), /^\s*(import|export)\s/m);

  const project = makeFolder({ 'hello.txt': 'hi\n' });
  t.after(project.cleanup);
  const agent = new AgentProcess({ cwd: project.root, entry: bundle, env: { AMBRISA_DEMO_SIGNED_IN: '1' } });
  t.after(() => agent.close());
  await agent.next('commands');
  agent.send({ type: 'prompt', text: 'what is in hello.txt' });
  const end = await agent.next('tool.end');
  assert.equal(end.output, 'hi\n');
  assert.equal((await agent.next('turn.completed')).status, 'done');
});

test('anything but "serve" is a usage error', async () => {
  const project = makeFolder();
  try {
    const agent = new AgentProcess({ cwd: project.root, args: [] });
    assert.equal((await agent.exited).code, 2);
    assert.match(agent.stderr, /usage: node ambrisa\.js serve/);
    assert.equal(agent.messages.length, 0);
  } finally {
    project.cleanup();
  }
});
