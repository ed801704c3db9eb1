// Slash commands and the settings the desktop can change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { startAgent } from './harness.mjs';

async function signedIn(t, files) {
  const started = startAgent({ files, env: { AMBRISA_DEMO_SIGNED_IN: '1' } });
  t.after(started.cleanup);
  await started.agent.next('commands');
  return started;
}

const hasGit = (() => {
  try {
    execFileSync('git', ['--version']);
    return true;
  } catch {
    return false;
  }
})();

test('commands, help and unknown commands', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'commands' });
  const listed = await agent.next('commands');
  assert.ok(listed.items.every((c) => typeof c.name === 'string' && typeof c.description === 'string'));
  agent.send({ type: 'command', text: '/help' });
  const help = await agent.next('info');
  for (const c of listed.items) assert.ok(help.text.includes(`/${c.name}`), c.name);
  for (const name of Object.keys(listed.presets)) assert.ok(help.text.includes(`/${name}`), name);
  agent.send({ type: 'command', text: '/frobnicate now' });
  assert.match((await agent.next(() => true)).text, /Unknown command \/frobnicate/);
});

test('slash commands typed into the composer arrive as prompts and run as commands', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'prompt', text: '/help' });
  assert.match((await agent.next('info')).text, /\/diff/);
  agent.send({ type: 'prompt', text: '/presets review the tests too' });
  const user = await agent.next('user');
  assert.equal(user.text, 'Review the files of this folder and point out problems\n\nthe tests too');
  await agent.next('turn.completed');
  // An unknown slash word is just chat.
  agent.send({ type: 'prompt', text: '/etc/hosts is where names live' });
  assert.equal((await agent.next('user')).text, '/etc/hosts is where names live');
  await agent.next('turn.completed');
});

test('a preset command runs its prompt', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'command', text: '/review' });
  const user = await agent.next('user');
  assert.match(user.text, /^Review/);
  assert.equal((await agent.next('turn.completed')).status, 'done');
});

test('/diff outside a git repository says so', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'command', text: '/diff' });
  assert.match((await agent.next(() => true)).text, /not a git repository/);
});

test('/diff and a write in a git repository show git\'s view', { skip: !hasGit && 'git is not installed' }, async (t) => {
  const { agent, root } = await signedIn(t, { 'tracked.txt': 'before\n' });
  const git = (...args) => execFileSync('git', args, { cwd: root, stdio: 'pipe' });
  git('init', '-q');
  git('-c', 'user.name=t', '-c', 'user.email=t@example.com', 'add', '.');
  git('-c', 'user.name=t', '-c', 'user.email=t@example.com', 'commit', '-qm', 'start');
  writeFileSync(path.join(root, 'tracked.txt'), 'after\n');
  writeFileSync(path.join(root, 'loose.txt'), 'new\n');

  agent.send({ type: 'command', text: '/diff' });
  const diff = await agent.next('diff');
  assert.match(diff.stat, /tracked\.txt \| 2 \+-/);
  assert.match(diff.diff, /^-before\n\+after$/m);
  assert.deepEqual(diff.untracked, ['loose.txt']);

  agent.send({ type: 'mode', mode: 'auto' });
  agent.send({ type: 'prompt', text: 'write made.txt' });
  const afterWrite = await agent.next('diff');
  assert.deepEqual(afterWrite.untracked.sort(), ['loose.txt', 'made.txt']);
});

test('mode, model and set change the settings; bad values are errors', async (t) => {
  const { agent } = await signedIn(t);
  const changes = [
    [{ type: 'mode', mode: 'scout' }, (s) => s.mode === 'scout'],
    [{ type: 'set', key: 'reasoning', value: 'high' }, (s) => s.reasoning === 'high'],
    [{ type: 'set', key: 'web', value: true }, (s) => s.web === true],
    [{ type: 'set', key: 'browser', value: true }, (s) => s.browser === true],
    [{ type: 'set', key: 'browser', value: false }, (s) => s.browser === false],
  ];
  for (const [message, check] of changes) {
    agent.send(message);
    const settings = await agent.next(() => true);
    assert.equal(settings.type, 'settings', JSON.stringify(message));
    assert.ok(check(settings), JSON.stringify(message));
  }
  agent.send({ type: 'model', id: 'demo-deep' });
  assert.deepEqual(await agent.next(() => true), { type: 'model', id: 'demo-deep', quiet: true });
  assert.equal((await agent.next(() => true)).model, 'demo-deep');

  const refused = [
    { type: 'mode', mode: 'turbo' },
    { type: 'model', id: 'nope' },
    { type: 'set', key: 'reasoning', value: 'extreme' },
    { type: 'set', key: 'web', value: 'yes' },
    { type: 'set', key: 'colour', value: 'red' },
  ];
  for (const message of refused) {
    agent.send(message);
    assert.equal((await agent.next(() => true)).type, 'error', JSON.stringify(message));
  }
  agent.send({ type: 'noop' });
  agent.send({ type: 'set', key: 'web', value: false });
  const settings = await agent.next(() => true);
  assert.deepEqual([settings.mode, settings.model, settings.reasoning, settings.web], ['scout', 'demo-deep', 'high', false]);
});

test('/vault asks for the default password, and the goal and asides commands', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'command', text: '/vault' });
  assert.deepEqual(await agent.next(() => true), { type: 'vault.needed' });
  agent.send({ type: 'vault', password: 'open sesame' });
  assert.equal((await agent.next(() => true)).type, 'vault.ok');
  assert.equal((await agent.next(() => true)).vault, 'unlocked');
  agent.send({ type: 'command', text: '/vault' });
  assert.match((await agent.next(() => true)).text, /already unlocked/);

  const goals = [
    ['/goal ship the demo', (s) => s.goal === 'ship the demo' && s.goal_paused === false],
    ['/goal pause', (s) => s.goal === 'ship the demo' && s.goal_paused === true],
    ['/goal resume', (s) => s.goal_paused === false],
    ['/goal clear', (s) => s.goal === undefined],
  ];
  for (const [text, check] of goals) {
    agent.send({ type: 'command', text });
    const settings = await agent.next(() => true);
    assert.ok(settings.type === 'settings' && check(settings), text);
  }
  agent.send({ type: 'command', text: '/btw what time is it?' });
  const aside = await agent.next(() => true);
  assert.equal(aside.kind, 'btw');
  assert.match(aside.text, /what time is it\?/);
});
