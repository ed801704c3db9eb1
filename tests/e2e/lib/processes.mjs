// The program's processes as /proc shows them.
import { readFileSync, readdirSync } from 'node:fs';

/** The program's web page processes: descendants of its pid named by WebKit. */
export function webProcesses(rootPid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const comm = readFileSync(`/proc/${name}/comm`, 'utf8').trim();
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(name), comm });
    } catch { /* gone meanwhile */ }
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      if (child.comm.startsWith('WebKitWebProces')) found.push(child.pid);
      walk(child.pid);
    }
  };
  walk(rootPid);
  return found;
}
