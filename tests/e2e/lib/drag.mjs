// Real drag-and-drop from another program: a small GTK window that drags files as a file manager
// does (fixtures/drag-source/drag-source.py), moved with the real pointer through xdotool.
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { repoRoot } from './paths.mjs';
import { waitFor, sleep } from './wait.mjs';

const run = promisify(execFile);
const script = join(repoRoot, 'tests', 'e2e', 'fixtures', 'drag-source', 'drag-source.py');
export const SOURCE_SIZE = { width: 200, height: 150 };

/**
 * Shows the drag source at (x, y) dragging `paths`. Answers { x, y, centre, lines, ends(), stop() }:
 * `centre` is where its drag area's middle is on the screen, `lines` all it printed, ends() the
 * "end accepted" / "end refused" lines so far.
 */
export async function startDragSource(x, y, paths) {
  const child = spawn('/usr/bin/python3', [script, String(x), String(y), ...paths], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  const exited = once(child, 'exit');
  const ready = () => lines.find((line) => line.startsWith('ready '));
  await waitFor(() => ready() || child.exitCode !== null, { what: 'the drag source shown' });
  if (!ready()) throw new Error(`the drag source ended (${child.exitCode})`);
  const [cx, cy] = ready().split(' ').slice(1).map(Number);
  return {
    x, y, centre: { x: cx, y: cy }, lines,
    ends: () => lines.filter((line) => line.startsWith('end ')),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

const pointer = (...args) => run('xdotool', args, { timeout: 15000 });

/** Moves the pointer from (x0, y0) to (x1, y1) in small steps, as a hand would. */
async function glide(x0, y0, x1, y1, steps = 12) {
  for (let i = 1; i <= steps; i++) {
    const x = Math.round(x0 + ((x1 - x0) * i) / steps);
    const y = Math.round(y0 + ((y1 - y0) * i) / steps);
    await pointer('mousemove', String(x), String(y));
    await sleep(25);
  }
}

/**
 * Presses in the middle of `source`, drags to (x, y) and waits there until `hovering()` answers
 * true (the target saw the files), then goes on to (endX, endY) when given and releases.
 */
export async function dragFrom(source, x, y, { hovering = async () => true, end = null } = {}) {
  const { x: sx, y: sy } = source.centre;
  await pointer('mousemove', String(sx), String(sy));
  await sleep(100);
  await pointer('mousedown', '1');
  try {
    await glide(sx, sy, sx + 30, sy + 30, 4);  // past the toolkit's drag threshold
    await glide(sx + 30, sy + 30, x, y);
    // Small moves keep the drag alive while the target looks at what it carries.
    let wiggle = 0;
    await waitFor(async () => {
      await pointer('mousemove', String(x + (wiggle++ % 2)), String(y));
      return hovering();
    }, { what: 'the dragged files seen by the target', interval: 100 });
    if (end) await glide(x, y, end.x, end.y);
  } finally {
    await pointer('mouseup', '1');
  }
}
