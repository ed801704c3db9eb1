// The benchmarks' scripted output: "/feed NAME" writes a prepared file's messages in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startAgent } from './harness.mjs';

async function withFeeds(t, feeds) {
  const dir = mkdtempSync(path.join(tmpdir(), 'demo-feeds-'));
  for (const [name, text] of Object.entries(feeds)) writeFileSync(path.join(dir, `${name}.jsonl`), text);
  const started = startAgent({ env: { AMBRISA_DEMO_SIGNED_IN: '1', AMBRISA_DEMO_FEED_DIR: dir } });
  t.after(async () => {
    await started.cleanup();
    rmSync(dir, { recursive: true, force: true });
  });
  await started.agent.next('commands');
  return started.agent;
}

test('a feed is written in order, pauses kept, each message as it stands', async (t) => {
  const lines = [
    { type: 'delta', text: 'He' },
    { wait_ms: 150 },
    { type: 'delta', text: 'Hello' },
    { type: 'message', text: 'Hello' },
    { type: 'turn.completed', status: 'done', last: 'Hello' },
  ];
  const agent = await withFeeds(t, { reply: `${lines.map((l) => JSON.stringify(l)).join('\n')}\n\n` });
  const started = Date.now();
  agent.send({ type: 'command', text: '/feed reply' });
  const got = await agent.upTo('turn.completed');
  assert.ok(Date.now() - started >= 150, 'the pause was kept');
  assert.deepEqual(got, [
    { type: 'delta', text: 'He', quiet: true },
    { type: 'delta', text: 'Hello', quiet: true },
    { type: 'message', text: 'Hello' },
    { type: 'turn.completed', status: 'done', last: 'Hello' },
  ]);
});

test('a bad feed writes nothing of it and says why', async (t) => {
  const agent = await withFeeds(t, { broken: '{"type":"delta","text":"a"}\nnot json\n', typeless: '{"text":"a"}\n' });
  for (const [text, expected] of [
    ['/feed broken', /Line 2 of the feed broken is not JSON/],
    ['/feed typeless', /Line 1 of the feed typeless is neither a message nor a pause/],
    ['/feed missing', /The feed missing cannot be read: ENOENT/],
    ['/feed ../broken', /is not a feed name/],
  ]) {
    agent.send({ type: 'command', text });
    assert.match((await agent.next(() => true)).text, expected, text);
  }
});

test('without the feed folder, /feed is an unknown command', async (t) => {
  const started = startAgent({ env: { AMBRISA_DEMO_SIGNED_IN: '1' } });
  t.after(started.cleanup);
  await started.agent.next('commands');
  started.agent.send({ type: 'command', text: '/feed reply' });
  assert.match((await started.agent.next(() => true)).text, /Unknown command \/feed/);
});
