// Commands typed in the desktop's terminal mode. Each runs under /bin/sh in its own process
// group, so stopping it also stops whatever it started.
import { spawn } from 'node:child_process';
import { StringDecoder } from 'node:string_decoder';
import { setTimeout as sleep } from 'node:timers/promises';

const MAX_OUTPUT = 100 * 1024;
const KILL_GRACE_MS = 1500;
// How long output is still read after the shell has exited: a job it left in the background
// may hold the pipes for as long as it runs, so their end cannot mark the command's end.
const DRAIN_MS = 250;

function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // the group is gone already
  }
}

function groupAlive(pid) {
  try {
    process.kill(-pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

export class Terminal {
  // output: the protocol Output (its send() reports backpressure); onEnded: called after each
  // command, which may have changed files.
  constructor(root, output, onEnded = () => {}) {
    this.root = root;
    this.output = output;
    this.onEnded = onEnded;
    this.running = new Map(); // id -> { child, stopped, ended: Promise }
    this.leftBehind = new Set(); // process groups of ended commands that still had members
    this.counter = 0;
  }

  run(command) {
    const id = `sh-${++this.counter}`;
    this.output.send({ type: 'shell.start', id, command });
    const child = spawn('/bin/sh', ['-c', command], {
      cwd: this.root,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const job = { child, stopped: false };
    this.running.set(id, job);
    let output = '';
    let reported = false;
    const emit = (text) => {
      if (text === '' || reported) return;
      output += text;
      if (output.length > MAX_OUTPUT * 2) output = output.slice(-MAX_OUTPUT);
      if (!this.output.send({ type: 'shell.output', id, text })) {
        // The desktop reads slower than the command writes: hold the command back.
        child.stdout.pause();
        child.stderr.pause();
        this.output.ready().then(() => {
          child.stdout.resume();
          child.stderr.resume();
        });
      }
    };
    const decoders = { stdout: new StringDecoder('utf8'), stderr: new StringDecoder('utf8') };
    child.stdout.on('data', (chunk) => emit(decoders.stdout.write(chunk)));
    child.stderr.on('data', (chunk) => emit(decoders.stderr.write(chunk)));
    job.ended = new Promise((resolve) => {
      const finish = (code, signal, failure) => {
        if (reported) return;
        this.running.delete(id);
        clearTimeout(job.killTimer);
        clearTimeout(job.drainTimer);
        emit(decoders.stdout.end() + decoders.stderr.end());
        reported = true;
        // Whatever stays in the group writes on unread: a paused pipe would block it.
        child.stdout.resume();
        child.stderr.resume();
        if (!failure && groupAlive(child.pid)) this.leftBehind.add(child.pid);
        let summary;
        if (failure) summary = `could not start: ${failure.message}`;
        else if (job.stopped) summary = 'stopped';
        else if (signal) summary = `ended by ${signal}`;
        else summary = `exit ${code}`;
        if (output.length > MAX_OUTPUT) output = output.slice(-MAX_OUTPUT);
        this.output.send({ type: 'shell.end', id, ok: !failure && !job.stopped && code === 0, summary, output });
        this.onEnded();
        resolve();
      };
      child.on('exit', (code, signal) => {
        job.drainTimer = setTimeout(() => finish(code, signal), DRAIN_MS);
      });
      child.on('close', (code, signal) => finish(code, signal));
      child.on('error', (err) => finish(null, null, err));
    });
    return id;
  }

  // Stops the commands (all of them without an id); resolves once they have ended. What an
  // ended command left in the background keeps running: only shutdown() ends it.
  stop(id) {
    const jobs = id === undefined ? [...this.running.values()] : [this.running.get(id)].filter(Boolean);
    for (const job of jobs) {
      job.stopped = true;
      if (job.child.pid === undefined) continue;
      signalGroup(job.child.pid, 'SIGTERM');
      job.killTimer = setTimeout(() => signalGroup(job.child.pid, 'SIGKILL'), KILL_GRACE_MS);
    }
    return Promise.all(jobs.map((job) => job.ended));
  }

  // Stops the running commands and every group an ended one left behind, for the agent's end.
  async shutdown() {
    const groups = [...this.leftBehind];
    this.leftBehind.clear();
    for (const group of groups) signalGroup(group, 'SIGTERM');
    const running = this.stop();
    const until = Date.now() + KILL_GRACE_MS;
    let alive = groups;
    while (alive.length > 0 && Date.now() < until) {
      await sleep(25);
      alive = alive.filter(groupAlive);
    }
    for (const group of alive) signalGroup(group, 'SIGKILL');
    await running;
  }
}
