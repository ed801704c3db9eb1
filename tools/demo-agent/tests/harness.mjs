// Runs the agent from source in a temporary project folder and talks to it over real pipes.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SOURCE_ENTRY = fileURLToPath(new URL('../ambrisa.js', import.meta.url));

// A temporary folder holding `files` ({ relative path: text }); removed by cleanup().
export function makeFolder(files = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'demo-agent-'));
  for (const [relative, content] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(root, relative)), { recursive: true });
    writeFileSync(path.join(root, relative), content);
  }
  return { root, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

export class AgentProcess {
  constructor({ cwd, env = {}, entry = SOURCE_ENTRY, args = ['serve'] }) {
    this.messages = [];
    this.cursor = 0;
    this.stderr = '';
    this.listeners = new Set();
    this.child = spawn(process.execPath, [entry, ...args], {
      cwd,
      env: { PATH: process.env.PATH, HOME: process.env.HOME, AMBRISA_DESKTOP: '1', AMBRISA_DEMO_DELAY_MS: '0', ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let pending = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) this.messages.push(JSON.parse(line));
      for (const listener of this.listeners) listener();
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
      for (const listener of this.listeners) listener();
    });
    this.exited = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => {
        for (const listener of this.listeners) listener();
        resolve({ code, signal });
      });
    });
    this.child.stdin.on('error', () => {}); // the agent may be gone already
  }

  send(message) {
    this.child.stdin.write(`${JSON.stringify(message)}\n`);
  }

  sendRaw(text) {
    this.child.stdin.write(text);
  }

  // The next message (after the last one returned) that matches; `match` is a type or a
  // predicate. Messages skipped on the way stay read.
  async next(match, timeoutMs = 5000) {
    const wanted = typeof match === 'string' ? (m) => m.type === match : match;
    const found = await this.waitFor(() => {
      const index = this.messages.findIndex((m, i) => i >= this.cursor && wanted(m));
      return index === -1 ? null : index;
    }, timeoutMs, `a message matching ${typeof match === 'string' ? match : match.toString()}`);
    this.cursor = found + 1;
    return this.messages[found];
  }

  // Every message up to and including the next one that matches.
  async upTo(match, timeoutMs) {
    const start = this.cursor;
    await this.next(match, timeoutMs);
    return this.messages.slice(start, this.cursor);
  }

  waitFor(check, timeoutMs, what) {
    return new Promise((resolve, reject) => {
      const attempt = () => {
        const value = check();
        if (value !== null && value !== undefined && value !== false) {
          finish();
          resolve(value);
        } else if (this.child.exitCode !== null || this.child.signalCode !== null) {
          finish();
          reject(new Error(`agent ended before ${what}; messages: ${this.describe()}\nstderr: ${this.stderr}`));
        }
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`timed out waiting for ${what}; messages: ${this.describe()}\nstderr: ${this.stderr}`));
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        this.listeners.delete(attempt);
      };
      this.listeners.add(attempt);
      attempt();
    });
  }

  describe() {
    return this.messages.slice(this.cursor).map((m) => m.type).join(', ') || '(none unread)';
  }

  // Sends "login" and reads up to the "commands" that ends the sign-in.
  async signIn() {
    await this.next('auth.needed');
    this.send({ type: 'login', key: 'demo-key' });
    return this.upTo('commands');
  }

  // Closes standard input and waits for the agent to end; kills it (by pid) if it does not.
  async close(timeoutMs = 5000) {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), timeoutMs);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}

// Starts an agent in a new folder; the returned cleanup ends it and removes the folder.
export function startAgent({ files, env } = {}) {
  const folder = makeFolder(files);
  const agent = new AgentProcess({ cwd: folder.root, env });
  return {
    agent,
    root: folder.root,
    async cleanup() {
      await agent.close();
      folder.cleanup();
    },
  };
}

// True while the process exists and is not a zombie.
export function isAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

export async function eventually(check, timeoutMs = 3000) {
  const until = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > until) return false;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return true;
}
