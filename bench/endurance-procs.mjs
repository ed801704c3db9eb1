// The program's process tree as bench/endurance.mjs watches it: every process below the one it
// started, named by what it is, with its proportional set size, open descriptors and threads.
// A process is known by its pid and its start time together, so a pid the kernel hands out again
// to someone else is never taken for one of ours.
import { readFileSync, readdirSync } from 'node:fs';

/** pid -> { ppid, comm, start } of every process on the machine (start: clock ticks after boot). */
function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const info = statOf(Number(name));
    if (info) table.set(Number(name), info);
  }
  return table;
}

/** { ppid, comm, start, state } from /proc/<pid>/stat, or null when it is gone. */
export function statOf(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  // The command name may hold blanks and parentheses: the fields begin after the last ")".
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return {
    comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
    state: fields[0],
    ppid: Number(fields[1]),
    cpuTicks: Number(fields[11]) + Number(fields[12]), // utime + stime
    start: Number(fields[19]),
  };
}

export const keyOf = (pid, start) => `${pid}@${start}`;

/** True while the process known by pid and start time runs (a zombie counts as gone). */
export function stillRunning({ pid, start }) {
  const info = statOf(pid);
  return !!info && info.start === start && info.state !== 'Z';
}

export function cmdlineOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
  } catch {
    return '';
  }
}

/** The process and everything below it: [{ pid, ppid, comm, start, cpuTicks }], zombies left out. */
export function treeOf(rootPid) {
  const table = processTable();
  const children = new Map();
  for (const [pid, info] of table) {
    if (!children.has(info.ppid)) children.set(info.ppid, []);
    children.get(info.ppid).push(pid);
  }
  const found = [];
  const pending = [rootPid];
  while (pending.length) {
    const pid = pending.pop();
    const info = table.get(pid);
    if (!info) continue;
    if (info.state !== 'Z') found.push({ pid, ...info });
    pending.push(...(children.get(pid) ?? []));
  }
  return found;
}

/**
 * Pss, private (USS) and anonymous kB, open descriptors and threads of one process; null when it
 * is gone. Anonymous memory (heap, stacks, buffers) is what the process allocated itself; no other
 * program on the machine changes it, where a page of a library counts as private only while no
 * other process maps it.
 */
export function measure(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return {
      pssKb: field('Pss'),
      ussKb: field('Private_Clean') + field('Private_Dirty'),
      anonKb: field('Anonymous'),
      fds: readdirSync(`/proc/${pid}/fd`).length,
      threads: Number(/^Threads:\s+(\d+)/m.exec(status)?.[1] ?? 0),
    };
  } catch {
    return null;
  }
}

/**
 * Names the processes of the tree and remembers every one it has seen. The web processes are told
 * apart by asking each window's page to keep its thread busy for a moment (whose: see
 * `whoseWebProcess`), as nothing else about them says which page they draw.
 */
export class ProcessNames {
  constructor(rootPid) {
    this.rootPid = rootPid;
    this.names = new Map(); // keyOf -> name
    this.seen = new Map(); // keyOf -> { pid, start, comm, cmdline, name }
  }

  kindOf(proc) {
    if (proc.pid === this.rootPid) return 'ui';
    if (proc.comm.startsWith('WebKitNetwork')) return 'network';
    if (proc.comm.startsWith('WebKitWebProc')) return 'web';
    if (/\bambrisa\.js\b/.test(cmdlineOf(proc.pid))) return 'agent';
    return proc.comm.replace(/[^A-Za-z0-9_.-]+/g, '_') || 'process';
  }

  /** Gives a name to a process seen for the first time; a second process of a name gets "#2". */
  nameOf(proc, wanted) {
    const key = keyOf(proc.pid, proc.start);
    if (this.names.has(key)) return this.names.get(key);
    const taken = new Set(this.names.values());
    let name = wanted;
    for (let n = 2; taken.has(name); n++) name = `${wanted}#${n}`;
    this.names.set(key, name);
    this.seen.set(key, { pid: proc.pid, start: proc.start, comm: proc.comm, cmdline: cmdlineOf(proc.pid), name });
    return name;
  }

  /** Web processes of the tree that have no name yet. */
  unnamedWeb(tree) {
    return tree.filter((p) => this.kindOf(p) === 'web' && !this.names.has(keyOf(p.pid, p.start)));
  }

  /**
   * Names every process of `tree` and answers [{ pid, start, name, ...measure }]. `web` maps a
   * key of a web process to its name when it has been identified (say "web_chat").
   */
  sample(tree, web = new Map()) {
    const rows = [];
    for (const proc of tree) {
      const kind = this.kindOf(proc);
      const name = this.nameOf(proc, kind === 'web' ? web.get(keyOf(proc.pid, proc.start)) ?? 'web' : kind);
      const figures = measure(proc.pid);
      if (figures) rows.push({ pid: proc.pid, start: proc.start, name, ...figures });
    }
    return rows;
  }
}

/**
 * Which of `candidates` (web processes) runs the page of a window: `busy()` keeps that page's
 * thread busy for about `ms` milliseconds, and the process whose CPU time grew by most of it is
 * the one. Answers the candidate or null.
 */
export async function whoseWebProcess(candidates, busy, ms = 400) {
  const before = new Map(candidates.map((p) => [p.pid, statOf(p.pid)?.cpuTicks ?? 0]));
  await busy(ms);
  const ticksPerMs = 100 / 1000; // USER_HZ is 100 on Linux
  const grown = candidates.map((p) => ({ p, ticks: (statOf(p.pid)?.cpuTicks ?? 0) - before.get(p.pid) }));
  grown.sort((a, b) => b.ticks - a.ticks);
  const [best, next] = grown;
  if (!best || best.ticks < ms * ticksPerMs * 0.6) return null;
  if (next && next.ticks > best.ticks / 2) return null; // not clear enough
  return best.p;
}
