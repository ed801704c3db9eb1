// Conversations: listing, resuming, starting afresh, rewinding, and keeping them in a state folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AgentProcess, makeFolder, startAgent } from './harness.mjs';

async function signedIn(t, env = {}) {
  const started = startAgent({ env: { AMBRISA_DEMO_SIGNED_IN: '1', ...env } });
  t.after(started.cleanup);
  await started.agent.next('commands');
  return started;
}

async function say(agent, text) {
  agent.send({ type: 'prompt', text });
  await agent.next('turn.completed');
}

test('conversations can be listed, resumed and started afresh', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'sessions' });
  const empty = await agent.next('sessions');
  assert.deepEqual(empty.items, []);
  assert.equal(typeof empty.current, 'string');

  await say(agent, 'first conversation');
  agent.send({ type: 'reset' });
  await agent.next('reset');
  assert.equal((await agent.next('settings')).context.used, 1500, 'the new conversation is empty');
  await say(agent, 'second conversation');

  agent.send({ type: 'sessions' });
  const listed = await agent.next('sessions');
  assert.deepEqual(listed.items.map((s) => s.title), ['second conversation', 'first conversation']);
  assert.equal(listed.current, listed.items[0].id);
  assert.notEqual(listed.current, empty.current);
  for (const item of listed.items) assert.ok(!Number.isNaN(Date.parse(item.updated_at)));

  agent.send({ type: 'resume', id: listed.items[1].id });
  const resumed = await agent.next('resumed');
  assert.equal(resumed.id, listed.items[1].id);
  assert.deepEqual(resumed.messages.map((m) => m.role), ['user', 'assistant']);
  assert.equal(resumed.messages[0].text, 'first conversation');
  assert.equal(resumed.draft, undefined);

  agent.send({ type: 'resume', id: 'no-such-id' });
  assert.match((await agent.next('error')).text, /no conversation/);
});

test('the conversation list is sent when a conversation begins or gets its title, not on every turn', async (t) => {
  const { agent } = await signedIn(t);
  const listed = async (text) => {
    agent.send({ type: 'prompt', text });
    return (await agent.upTo('turn.completed')).filter((m) => m.type === 'sessions');
  };
  const [first] = await listed('first words');
  assert.deepEqual(first.items.map((s) => s.title), ['first words']);
  assert.equal(first.current, first.items[0].id);
  assert.deepEqual(await listed('more words'), [], 'the same conversation, the same title');

  agent.send({ type: 'reset' });
  await agent.next('reset');
  const [second] = await listed('another topic');
  assert.deepEqual(second.items.map((s) => s.title), ['another topic', 'first words']);
  assert.equal(second.current, second.items[0].id);

  // Rewound to its start, the conversation leaves the list; its next prompt names it again.
  agent.send({ type: 'rewind', index: 0 });
  await agent.next('resumed');
  const [renamed] = await listed('a fresh start');
  assert.deepEqual(renamed.items.map((s) => s.title), ['a fresh start', 'first words']);
});

test('rewind lists the user messages and cuts the conversation before one', async (t) => {
  const { agent } = await signedIn(t);
  for (const text of ['one', 'two', 'three']) await say(agent, text);
  agent.send({ type: 'command', text: '/rewind' });
  const list = await agent.next('rewind.list');
  assert.deepEqual(list.items.map((i) => i.text), ['one', 'two', 'three']);

  agent.send({ type: 'rewind', index: list.items[1].index });
  const resumed = await agent.next('resumed');
  assert.equal(resumed.draft, 'two');
  assert.deepEqual(resumed.messages.map((m) => m.role), ['user', 'assistant']);
  assert.equal(resumed.messages[0].text, 'one');
  assert.match(resumed.messages[1].text, /“one”/);

  agent.send({ type: 'command', text: '/rewind' });
  assert.deepEqual((await agent.next('rewind.list')).items.map((i) => i.text), ['one']);
  for (const index of [1, 99, -1, 'x']) {
    agent.send({ type: 'rewind', index });
    assert.equal((await agent.next(() => true)).type, 'error', `index ${index}`);
  }
});

test('rewinding or resuming stops a running turn first', async (t) => {
  const { agent } = await signedIn(t);
  await say(agent, 'keep me');
  agent.send({ type: 'prompt', text: 'ask me now' });
  await agent.next('ask');
  agent.send({ type: 'rewind', index: 2 });
  const messages = await agent.upTo('resumed');
  assert.equal(messages.find((m) => m.type === 'turn.completed').status, 'stopped');
  assert.equal(messages.at(-1).draft, 'ask me now');
  assert.equal(messages.at(-1).messages.length, 2);
});

test('with a state folder, conversations outlive the agent', async (t) => {
  const state = makeFolder();
  t.after(state.cleanup);
  const first = await signedIn(t, { AMBRISA_DEMO_STATE_DIR: state.root });
  await say(first.agent, 'remember this');
  await first.agent.close();

  const project = makeFolder();
  t.after(project.cleanup);
  const second = new AgentProcess({ cwd: project.root, env: { AMBRISA_DEMO_STATE_DIR: state.root } });
  t.after(() => second.close());
  await second.next('auth.needed');
  second.send({ type: 'login', key: 'k' });
  const ready = await second.next('ready');
  assert.deepEqual(ready.sessions.map((s) => s.title), ['remember this']);
  second.send({ type: 'resume', id: ready.sessions[0].id });
  assert.equal((await second.next('resumed')).messages[0].text, 'remember this');
});
