// Starts the program under test with a private home and collects what it prints.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { homeEnv } from './home.mjs';
import { repoRoot } from './paths.mjs';
import { waitFor } from './wait.mjs';

/** Every app started by this process, oldest first (e2eTest prints their output on failure). */
export const startedApps = [];

process.on('exit', () => {
  for (const app of startedApps) if (app.running) killGroup(app.pid, 'SIGKILL');
});

function killGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch (err) {
    if (err.code !== 'ESRCH') throw err;
  }
}

/**
 * Starts `exe` (default $AMBRISA_EXE, else build-test/ambrisa) with `args`, HOME and the XDG
 * directories of `home`, AMBRISA_TEST_CONTROL=<home>/control.sock, and `env` on top.
 * The program gets a process group of its own, so kill() also reaches its helper processes.
 *
 * Returns { pid, child, stdout, stderr (arrays of lines so far), controlSocket, running,
 * exited (promise of {code, signal}), waitForLine(regex, {stream, timeout}), kill(signal) }.
 */
export function startApp({ exe = process.env.AMBRISA_EXE || join(repoRoot, 'build-test', 'ambrisa'), args = [], home, env = {} } = {}) {
  if (!home) throw new Error('startApp: home is required (see tmpHome)');
  const controlSocket = join(home, 'control.sock');
  const child = spawn(exe, args, {
    env: { ...process.env, ...homeEnv(home), AMBRISA_TEST_CONTROL: controlSocket, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const app = {
    exe,
    pid: child.pid,
    child,
    stdout: [],
    stderr: [],
    controlSocket,
    running: true,
    exited: null,
    waitForLine(regex, { stream = 'stderr', timeout = 15000 } = {}) {
      return waitFor(() => app[stream].find((line) => regex.test(line)),
        { timeout, what: `${stream} line ${regex}`, seen: () => app[stream].slice(-5) });
    },
    /** SIGTERM to the group, SIGKILL after 5 s; resolves when the program has exited. */
    async kill(signal = 'SIGTERM') {
      if (app.running) {
        killGroup(app.pid, signal);
        const timer = setTimeout(() => killGroup(app.pid, 'SIGKILL'), 5000);
        await app.exited;
        clearTimeout(timer);
      }
      // Helpers that outlive the main process would otherwise linger in its group.
      killGroup(app.pid, 'SIGKILL');
      return app.exited;
    },
  };
  app.exited = new Promise((resolve) => {
    child.once('error', (err) => {
      app.running = false;
      app.stderr.push(`[could not start ${exe}: ${err.message}]`);
      resolve({ code: null, signal: null, error: err });
    });
    child.once('exit', (code, signal) => {
      app.running = false;
      resolve({ code, signal });
    });
  });
  const verbose = process.env.AMBRISA_E2E_VERBOSE;
  for (const stream of ['stdout', 'stderr']) {
    createInterface({ input: child[stream] }).on('line', (line) => {
      app[stream].push(line);
      if (verbose) process.stderr.write(`[app ${app.pid} ${stream}] ${line}\n`);
    });
  }
  startedApps.push(app);
  return app;
}
