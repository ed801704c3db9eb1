// Terminal mode: commands run in the folder in their own process group, stream their output,
// and are ended with everything they started on cancel and when the agent ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, realpathSync } from 'node:fs';
import { eventually, isAlive, startAgent } from './harness.mjs';

async function signedIn(t, options = {}) {
  const started = startAgent({ ...options, env: { AMBRISA_DEMO_SIGNED_IN: '1', ...options.env } });
  t.after(started.cleanup);
  await started.agent.next('commands');
  return started;
}

test('a command runs with /bin/sh in the folder and reports its exit', async (t) => {
  const { agent, root } = await signedIn(t);
  const cases = [
    { command: 'pwd; echo out; echo err >&2; exit 0', ok: true, summary: 'exit 0', output: (o) => o.includes(realpathSync(root)) && o.includes('out\n') && o.includes('err\n') },
    { command: 'printf "ä%.0s" $(seq 1 5000); exit 3', ok: false, summary: 'exit 3', output: (o) => o === 'ä'.repeat(5000) },
    { command: 'no-such-command-here', ok: false, summary: 'exit 127', output: (o) => /not found/.test(o) },
  ];
  for (const { command, ok, summary, output } of cases) {
    await t.test(command, async () => {
      agent.send({ type: 'shell', command });
      const start = await agent.next('shell.start');
      assert.equal(start.command, command);
      const run = await agent.upTo('shell.end');
      const end = run.at(-1);
      assert.equal(end.id, start.id);
      assert.equal(end.ok, ok);
      assert.equal(end.summary, summary);
      assert.ok(output(end.output), JSON.stringify(end.output.slice(0, 200)));
      const streamed = run.filter((m) => m.type === 'shell.output');
      assert.ok(streamed.every((m) => m.id === start.id));
      assert.equal(streamed.map((m) => m.text).join(''), end.output);
    });
  }
});

test('the whole output is capped at its last 100 kB', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'shell', command: 'i=0; while [ $i -lt 3000 ]; do printf "%0100d\\n" $i; i=$((i+1)); done' });
  const run = await agent.upTo('shell.end', 15000);
  const end = run.at(-1);
  assert.ok(end.ok);
  assert.ok(end.output.length <= 100 * 1024 && end.output.length > 90 * 1024);
  assert.ok(end.output.endsWith(`${'2999'.padStart(100, '0')}\n`));
  assert.equal(run.filter((m) => m.type === 'shell.output').map((m) => m.text).join('').length, 3000 * 101, 'the stream is complete');
});

test('cancel ends the command with everything it started', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'shell', command: 'sleep 30 & echo $!; sleep 31; echo never' });
  const output = await agent.next('shell.output');
  const background = Number(output.text.trim());
  assert.ok(isAlive(background));
  agent.send({ type: 'cancel' });
  const end = await agent.next('shell.end');
  assert.equal(end.ok, false);
  assert.equal(end.summary, 'stopped');
  assert.ok(!end.output.includes('never'));
  assert.ok(await eventually(() => !isAlive(background)), 'the background job is gone');
});

test('closing standard input ends running commands and the agent with code 0', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'shell', command: 'sleep 30 & echo $!; wait' });
  const background = Number((await agent.next('shell.output')).text.trim());
  const shellPid = findShellPid(agent.child.pid);
  const result = await agent.close();
  assert.deepEqual(result, { code: 0, signal: null });
  assert.ok(await eventually(() => !isAlive(background) && !isAlive(shellPid)));
});

test('SIGTERM ends running commands and the agent', async (t) => {
  const { agent } = await signedIn(t);
  agent.send({ type: 'shell', command: 'sleep 30 & echo $!; wait' });
  const background = Number((await agent.next('shell.output')).text.trim());
  agent.child.kill('SIGTERM');
  const result = await agent.exited;
  assert.equal(result.code, 0);
  assert.match(agent.stderr, /terminated/);
  assert.ok(await eventually(() => !isAlive(background)));
});

test('a command that leaves a job behind ends with its shell; the job lives until the agent ends', async (t) => {
  const endings = {
    'standard input closes': (agent) => agent.close(),
    SIGTERM: (agent) => {
      agent.child.kill('SIGTERM');
      return agent.exited;
    },
  };
  for (const [ending, endAgent] of Object.entries(endings)) {
    await t.test(ending, async (t) => {
      const { agent } = await signedIn(t);
      // Both jobs hold the output pipes; the second ignores SIGTERM. seq writes more than a
      // pipe holds just before the shell exits, so its tail is read after the exit.
      agent.send({ type: 'shell', command: 'sleep 300 & echo $!; (trap "" TERM; sleep 300) & echo $!; seq 1 15000' });
      const end = await agent.next('shell.end', 3000);
      assert.equal(end.ok, true);
      assert.equal(end.summary, 'exit 0');
      const [first, second] = end.output.split('\n').slice(0, 2).map(Number);
      assert.ok(end.output.endsWith('\n14999\n15000\n'), JSON.stringify(end.output.slice(-40)));
      // cancel stops running commands only, not what an ended one left behind
      agent.send({ type: 'cancel' });
      agent.send({ type: 'shell', command: 'echo next' });
      assert.equal((await agent.next('shell.end')).output, 'next\n');
      assert.ok(isAlive(first) && isAlive(second));
      assert.deepEqual(await endAgent(agent), { code: 0, signal: null });
      assert.ok(await eventually(() => !isAlive(first) && !isAlive(second)), 'the jobs left behind are gone');
    });
  }
});

// The agent's child process (the /bin/sh of the command).
function findShellPid(parent) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === parent) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error(`no child of ${parent}`);
}
