// Commands typed in the desktop's terminal mode. Each runs under /bin/sh in its own process
// group, so stopping it also stops whatever it started.
import { spawn } from 'node:child_process';
import { StringDecoder } from 'node:string_decoder';

const MAX_OUTPUT = 100 * 1024;
const KILL_GRACE_MS = 1500;

function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // the group is gone already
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
    const emit = (text) => {
      if (text === '') return;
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
        if (!this.running.has(id)) return;
        this.running.delete(id);
        clearTimeout(job.killTimer);
        emit(decoders.stdout.end() + decoders.stderr.end());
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
      // 'close' waits for the pipes too, so no output is lost; a command that leaves a
      // background job holding the pipes ends when that job does or when it is stopped.
      child.on('close', (code, signal) => finish(code, signal));
      child.on('error', (err) => finish(null, null, err));
    });
    return id;
  }

  // Stops the commands (all of them without an id); resolves once they have ended.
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
}
