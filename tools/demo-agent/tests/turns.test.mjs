// Prompts and what a turn shows: the stream, real file steps, approvals, questions, the queue,
// interruptions and stopping.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { makeFolder, startAgent } from './harness.mjs';

async function signedIn(t, { files, env } = {}) {
  const started = startAgent({ files, env: { AMBRISA_DEMO_SIGNED_IN: '1', ...env } });
  t.after(started.cleanup);
  await started.agent.next('commands');
  return started;
}

const types = (messages) => messages.map((m) => m.type);

test('a prompt streams reasoning, a real folder listing and a growing reply', async (t) => {
  const { agent } = await signedIn(t, { files: { 'README.md': '# Demo\n', 'src/app.js': 'run();\n' } });
  agent.send({ type: 'prompt', text: 'hello there' });
  const turn = await agent.upTo('turn.completed');
  const order = types(turn);
  assert.deepEqual(turn[0], { type: 'user', text: 'hello there', images: 0, queued: false, quiet: true });
  assert.deepEqual(order.slice(1, 3), ['sessions', 'turn.started'], 'the new conversation is listed as it begins');
  const at = (type) => order.indexOf(type);
  assert.ok(at('reasoning') > 2 && at('reasoning') < at('tool.start'));
  assert.ok(at('tool.start') < at('tool.output') && at('tool.output') < at('tool.end'));
  assert.ok(at('tool.end') < at('delta') && order.lastIndexOf('delta') < at('message'));
  assert.equal(order.at(-1), 'turn.completed');
  assert.ok(!order.includes('todo'), 'a short turn has no to-do list');

  const start = turn.find((m) => m.type === 'tool.start');
  const end = turn.find((m) => m.type === 'tool.end');
  assert.equal(start.name, 'list');
  assert.equal(end.id, start.id);
  assert.equal(end.ok, true);
  assert.deepEqual(end.output.trim().split('\n'), ['src/', 'README.md']);
  assert.equal(turn.filter((m) => m.type === 'tool.output').map((m) => m.text).join(''), end.output);

  const deltas = turn.filter((m) => m.type === 'delta').map((m) => m.text);
  assert.ok(deltas.length > 3);
  for (let i = 1; i < deltas.length; i++) assert.ok(deltas[i].startsWith(deltas[i - 1]) && deltas[i] !== deltas[i - 1]);
  const message = turn.find((m) => m.type === 'message');
  assert.equal(deltas.at(-1), message.text);
  assert.match(message.text, /hello there/);
  assert.match(message.text, /README\.md/);
  const completed = turn.at(-1);
  assert.equal(completed.status, 'done');
  assert.ok(message.text.endsWith(completed.last.replace(/^…/, '')));
  assert.equal(completed.quiet, undefined, 'the end of a turn may notify');
  assert.equal(message.quiet, undefined);

  const settings = await agent.next('settings');
  assert.ok(settings.cost_usd > 0 && settings.context.used > 1500);
});

test('a prompt naming a file of the folder reads it', async (t) => {
  const { agent } = await signedIn(t, { files: { 'docs/guide.md': 'First line\nsecond\n' } });
  agent.send({ type: 'prompt', text: 'what is in docs/guide.md?' });
  const turn = await agent.upTo('turn.completed');
  const start = turn.find((m) => m.type === 'tool.start');
  const end = turn.find((m) => m.type === 'tool.end');
  assert.equal(start.name, 'read');
  assert.equal(end.output, 'First line\nsecond\n');
  assert.match(turn.find((m) => m.type === 'message').text, /First line/);
});

test('pictures are counted and mentioned according to the model', async (t) => {
  const { agent } = await signedIn(t);
  const images = [{ name: 'a.png', dataUrl: 'data:image/png;base64,AAAA' }, { name: 'b.png', dataUrl: 'data:image/png;base64,AAAA' }];
  agent.send({ type: 'prompt', text: 'look', images });
  assert.equal((await agent.next('user')).images, 2);
  assert.match((await agent.next('message')).text, /2 pictures \(a\.png, b\.png\); I can see them/);
  agent.send({ type: 'model', id: 'demo-plain' });
  await agent.next('model');
  assert.equal((await agent.next('settings')).vision, false);
  agent.send({ type: 'prompt', text: 'look again', images });
  assert.match((await agent.next('message')).text, /cannot look at pictures/);
});

test('writing a file waits for approval and then really writes it', async (t) => {
  const { agent, root } = await signedIn(t);
  agent.send({ type: 'prompt', text: 'write notes/today.txt with buy milk' });
  const approval = await agent.next('approval');
  assert.equal(approval.diff, true);
  assert.equal(approval.yes_no, false);
  assert.match(approval.title, /notes\/today\.txt/);
  assert.match(approval.detail, /^\+\+\+ b\/notes\/today\.txt$/m);
  assert.match(approval.detail, /^@@ -0,0 \+1,1 @@\n\+buy milk$/m);
  assert.equal(existsSync(path.join(root, 'notes/today.txt')), false, 'nothing is written before the answer');

  agent.send({ type: 'approval', id: approval.id, decision: 'yes', feedback: '' });
  const rest = await agent.upTo('turn.completed');
  assert.deepEqual(rest[0], { type: 'answered', id: approval.id, quiet: true });
  const end = rest.find((m) => m.type === 'tool.end');
  assert.equal(end.ok, true);
  assert.equal(end.detail, approval.detail);
  const diff = rest.find((m) => m.type === 'diff');
  assert.equal(diff.diff, approval.detail);
  assert.match(diff.stat, /notes\/today\.txt \| 1 \+/);
  assert.deepEqual(diff.untracked, []);
  assert.ok(types(rest).indexOf('diff') < types(rest).indexOf('message'));
  assert.equal(rest.at(-1).status, 'done');
  assert.equal(readFileSync(path.join(root, 'notes/today.txt'), 'utf8'), 'buy milk\n');
});

test('a declined write leaves the file alone and the reply quotes the feedback', async (t) => {
  const { agent, root } = await signedIn(t, { files: { 'a.txt': 'old\n' } });
  agent.send({ type: 'prompt', text: 'write a.txt with new' });
  const approval = await agent.next('approval');
  assert.match(approval.detail, /^-old\n\+new$/m);
  agent.send({ type: 'approval', id: approval.id, decision: 'no', feedback: 'not today' });
  const rest = await agent.upTo('turn.completed');
  assert.equal(rest[0].type, 'answered');
  assert.equal(rest.find((m) => m.type === 'tool.end').ok, false);
  assert.ok(!types(rest).includes('diff'));
  assert.match(rest.find((m) => m.type === 'message').text, /not today/);
  assert.equal(rest.at(-1).status, 'done');
  assert.equal(readFileSync(path.join(root, 'a.txt'), 'utf8'), 'old\n');
});

test('"always" lets the later writes of the conversation skip approval, until a new one', async (t) => {
  const { agent, root } = await signedIn(t);
  agent.send({ type: 'prompt', text: 'write one.txt' });
  const approval = await agent.next('approval');
  agent.send({ type: 'approval', id: approval.id, decision: 'always', feedback: '' });
  await agent.next('turn.completed');

  agent.send({ type: 'prompt', text: 'write two.txt with 2' });
  const second = await agent.upTo('turn.completed');
  assert.ok(!types(second).includes('approval'));
  assert.equal(readFileSync(path.join(root, 'two.txt'), 'utf8'), '2\n');

  agent.send({ type: 'reset' });
  await agent.next('reset');
  agent.send({ type: 'prompt', text: 'write three.txt' });
  const third = await agent.next('approval');
  agent.send({ type: 'approval', id: third.id, decision: 'no', feedback: '' });
  await agent.next('turn.completed');
  assert.equal(existsSync(path.join(root, 'three.txt')), false);
});

test('writes that would leave the folder are refused without asking', async (t) => {
  const outside = makeFolder();
  t.after(outside.cleanup);
  const { agent, root } = await signedIn(t);
  symlinkSync(outside.root, path.join(root, 'link'));
  for (const target of ['../escape.txt', 'link/escape.txt', `${outside.root}/escape.txt`]) {
    await t.test(target, async () => {
      agent.send({ type: 'prompt', text: `write ${target} with x` });
      const turn = await agent.upTo('turn.completed');
      assert.ok(!types(turn).includes('approval'));
      const end = turn.filter((m) => m.type === 'tool.end').at(-1);
      assert.equal(end.ok, false);
      assert.match(end.summary, /^Refused/);
      assert.equal(turn.at(-1).status, 'done');
    });
  }
  assert.equal(existsSync(path.join(outside.root, 'escape.txt')), false);
  assert.equal(existsSync(path.join(root, '..', 'escape.txt')), false);
});

test('scout mode never writes and auto mode writes without asking', async (t) => {
  const { agent, root } = await signedIn(t);
  for (const [mode, written] of [['scout', false], ['auto', true]]) {
    await t.test(mode, async () => {
      agent.send({ type: 'mode', mode });
      await agent.next((m) => m.type === 'settings' && m.mode === mode);
      agent.send({ type: 'prompt', text: `write ${mode}.txt` });
      const turn = await agent.upTo('turn.completed');
      assert.ok(!types(turn).includes('approval'));
      assert.equal(existsSync(path.join(root, `${mode}.txt`)), written);
    });
  }
});

test('deleting a file asks a yes/no question first', async (t) => {
  const { agent, root } = await signedIn(t, { files: { 'old.log': 'x\n' } });
  agent.send({ type: 'prompt', text: 'delete old.log' });
  const approval = await agent.next('approval');
  assert.equal(approval.yes_no, true);
  assert.match(approval.detail, /^\+\+\+ \/dev\/null$/m);
  assert.ok(existsSync(path.join(root, 'old.log')));
  agent.send({ type: 'approval', id: approval.id, decision: 'yes' });
  await agent.next('turn.completed');
  assert.equal(existsSync(path.join(root, 'old.log')), false);
});

test('"ask me" shows a question and the reply uses the answer', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'prompt', text: 'ask me something' });
  const ask = await agent.next('ask');
  assert.equal(typeof ask.question, 'string');
  assert.ok(ask.options.length >= 2);
  agent.send({ type: 'answer', id: 'wrong-id', text: 'ignored' });
  agent.send({ type: 'answer', id: ask.id, text: ask.options[1] });
  const rest = await agent.upTo('turn.completed');
  assert.deepEqual(rest[0], { type: 'answered', id: ask.id, quiet: true });
  assert.ok(rest.find((m) => m.type === 'message').text.includes(ask.options[1]));
  assert.equal(rest.at(-1).status, 'done');
  assert.match(agent.stderr, /no question is waiting under id "wrong-id"/);
});

test('a prompt during a turn is queued, and one with now: true interrupts', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'prompt', text: 'ask me first' });
  const ask = await agent.next('ask');
  agent.send({ type: 'prompt', text: 'queued one' });
  assert.deepEqual(await agent.next('user'), { type: 'user', text: 'queued one', images: 0, queued: true, quiet: true });
  agent.send({ type: 'answer', id: ask.id, text: 'fine' });
  assert.equal((await agent.next('turn.completed')).status, 'done');
  const queued = await agent.upTo('turn.completed');
  assert.ok(!types(queued).includes('user'), 'the queued prompt was shown already');
  assert.equal(queued.find((m) => m.type === 'turn.started') !== undefined, true);
  assert.match(queued.find((m) => m.type === 'message').text, /queued one/);

  agent.send({ type: 'prompt', text: 'ask me again' });
  const second = await agent.next('ask');
  agent.send({ type: 'prompt', text: 'urgent', now: true });
  const switched = await agent.upTo((m) => m.type === 'turn.completed' && m.status === 'done');
  assert.deepEqual(types(switched).slice(0, 4), ['answered', 'turn.completed', 'settings', 'user']);
  assert.equal(switched[0].id, second.id);
  assert.equal(switched[1].status, 'stopped');
  assert.equal(switched[3].queued, false);
  assert.match(switched.find((m) => m.type === 'message').text, /urgent/);
});

test('cancel stops a streaming turn, an open approval and drops the queue', async (t) => {
  const { agent, root } = await signedIn(t, { env: { AMBRISA_DEMO_DELAY_MS: '60' } });
  agent.send({ type: 'prompt', text: 'a long story' });
  await agent.next('reasoning');
  agent.send({ type: 'prompt', text: 'later' });
  await agent.next((m) => m.type === 'user' && m.queued);
  agent.send({ type: 'cancel' });
  const stopped = await agent.upTo('turn.completed');
  assert.equal(stopped.at(-1).status, 'stopped');
  assert.ok(!types(stopped).includes('message'));
  assert.match((await agent.next('notice')).text, /Dropped 1 queued prompt/);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.ok(!agent.messages.slice(agent.cursor).some((m) => m.type === 'turn.started' || m.type === 'delta'), 'nothing runs after cancel');

  agent.send({ type: 'prompt', text: 'write kept-out.txt' });
  const approval = await agent.next('approval');
  agent.send({ type: 'cancel' });
  assert.deepEqual(await agent.next(() => true), { type: 'answered', id: approval.id, quiet: true });
  assert.equal((await agent.next(() => true)).status, 'stopped');
  agent.send({ type: 'approval', id: approval.id, decision: 'yes' });
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(existsSync(path.join(root, 'kept-out.txt')), false);
});

test('a prompt about secrets waits for the vault password', async (t) => {
  const { agent } = await signedIn(t, { env: { AMBRISA_DEMO_VAULT_PASSWORD: 'hunter2' } });
  agent.send({ type: 'prompt', text: 'tell me the secret' });
  await agent.next('vault.needed');
  agent.send({ type: 'vault', password: 'open sesame' });
  assert.equal((await agent.next(() => true)).type, 'vault.error');
  agent.send({ type: 'vault', password: 'hunter2' });
  assert.equal((await agent.next(() => true)).type, 'vault.ok');
  assert.equal((await agent.next('settings')).vault, 'unlocked');
  const rest = await agent.upTo('turn.completed');
  assert.ok(types(rest).includes('substep'));
  assert.match(rest.find((m) => m.type === 'message').text, /the demo works/);

  agent.send({ type: 'prompt', text: 'the secret again' });
  assert.ok(!types(await agent.upTo('turn.completed')).includes('vault.needed'));
  assert.equal((await agent.next('settings')).vault, 'unlocked');
  agent.send({ type: 'vault.lock' });
  assert.equal((await agent.next('settings')).vault, null);
});

test('simulated failures and retries, and "retry" running the last prompt again', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'prompt', text: 'simulate error' });
  const failed = await agent.upTo('turn.completed');
  assert.match(failed.find((m) => m.type === 'error').text, /simulated/);
  assert.equal(failed.at(-1).status, 'failed');

  agent.send({ type: 'retry' });
  const again = await agent.upTo('turn.completed');
  assert.ok(!types(again).includes('user'), 'a retry shows no new user message');
  assert.equal(again.at(-1).status, 'failed');

  agent.send({ type: 'prompt', text: 'simulate retry' });
  const retried = await agent.upTo('turn.completed');
  const retry = retried.find((m) => m.type === 'retry');
  assert.deepEqual(retry.status, { reason: 'The service is busy (simulated)', attempt: 1, max: 3 });
  assert.equal(retried.at(-1).status, 'done');
});

test('a plan shows a to-do list that ends all done', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'prompt', text: 'make a plan' });
  const todos = (await agent.upTo('turn.completed')).filter((m) => m.type === 'todo');
  assert.ok(todos.length >= 3);
  assert.equal(todos[0].items[0].state, 'active');
  assert.ok(todos.at(-1).items.every((item) => item.state === 'done'));
  for (const todo of todos) assert.ok(todo.items.filter((item) => item.state === 'active').length <= 1);
});
