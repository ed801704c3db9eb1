// Start-up, sign-in and the handling of lines that are not messages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startAgent } from './harness.mjs';

test('the agent asks for sign-in and refuses blank and bad keys', async (t) => {
  const { agent, cleanup } = startAgent();
  t.after(cleanup);
  assert.deepEqual(await agent.next(() => true), { type: 'auth.needed' });

  for (const [key, text] of [['', 'Enter a key to sign in.'], ['   ', 'Enter a key to sign in.'], ['bad-key', 'The key was not accepted.']]) {
    agent.send({ type: 'login', key });
    assert.deepEqual(await agent.next(() => true), { type: 'auth.error', text });
  }
  agent.send({ type: 'login', key: 'locked-key' });
  assert.deepEqual(await agent.next(() => true), { type: 'locked', email: 'demo@example.com' });

  // Nothing but sign-in works before it.
  agent.send({ type: 'prompt', text: 'hello' });
  assert.equal((await agent.next(() => true)).type, 'auth.needed');
});

test('a good key gives ready, settings, presets and commands', async (t) => {
  const { agent, cleanup } = startAgent();
  t.after(cleanup);
  const messages = await agent.signIn();
  assert.deepEqual(messages.map((m) => m.type), ['ready', 'settings', 'presets', 'commands']);
  const [ready, settings, presets, commands] = messages;
  assert.deepEqual(ready.sessions, []);
  assert.ok(ready.models.length > 0 && ready.models.every((m) => typeof m.id === 'string' && typeof m.name === 'string'));
  assert.ok(ready.models.some((m) => m.id === ready.model));
  assert.equal(ready.mode, 'forge');
  assert.equal(ready.email, 'demo@example.com');
  assert.ok(ready.commands.some((c) => c.name === 'diff'));
  assert.equal(typeof ready.presets.review, 'string');
  assert.deepEqual(presets.items, ready.presets);
  assert.deepEqual(commands.items, ready.commands);
  assert.equal(settings.vault, null);
  assert.equal(settings.model, ready.model);
  assert.ok(settings.levels.includes(settings.reasoning));
  assert.ok(settings.context.used > 0 && settings.context.used < settings.context.max);
  assert.equal(typeof settings.vision, 'boolean');
  assert.equal(settings.goal_paused, false);
  // State messages must not raise notifications.
  for (const m of [ready, settings, presets, commands]) assert.equal(m.quiet, true, m.type);
});

test('AMBRISA_DEMO_SIGNED_IN=1 starts signed in', async (t) => {
  const { agent, cleanup } = startAgent({ env: { AMBRISA_DEMO_SIGNED_IN: '1' } });
  t.after(cleanup);
  assert.equal((await agent.next(() => true)).type, 'ready');
  assert.equal((await agent.next(() => true)).type, 'settings');
});

test('lines that are not messages are skipped with a note on standard error', async (t) => {
  const { agent, cleanup } = startAgent({ env: { AMBRISA_DEMO_SIGNED_IN: '1' } });
  t.after(cleanup);
  await agent.next('commands');
  agent.sendRaw('not json\n[1,2]\n"text"\n{"no":"type"}\n{"type":"no.such.thing"}\n\n{"type":"noop"}\n');
  // Split in the middle of a multi-byte character, then a message with CRLF ending.
  const line = Buffer.from('{"type":"prompt","text":"grüße"}\r\n');
  agent.child.stdin.write(line.subarray(0, 28));
  await new Promise((resolve) => setTimeout(resolve, 50));
  agent.child.stdin.write(line.subarray(28));
  const user = await agent.next('user');
  assert.equal(user.text, 'grüße');
  await agent.next('turn.completed');
  const notes = agent.stderr.split('\n');
  for (const part of ['not JSON: "not json"', 'not a JSON object: "[1,2]"', 'not a JSON object: "\\"text\\""', 'without a text "type"', 'unknown type "no.such.thing"']) {
    assert.ok(notes.some((n) => n.includes(part)), `stderr mentions ${part}:\n${agent.stderr}`);
  }
  assert.ok(!agent.messages.some((m) => m.type === 'error'), 'bad lines make no error message');
});
