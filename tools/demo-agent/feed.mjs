// Scripted output for benchmarks: with AMBRISA_DEMO_FEED_DIR set, the command "/feed NAME" writes
// the messages of DIR/NAME.jsonl as they stand, one after another, so that a benchmark can put a
// long, realistic conversation through the desktop exactly as an agent would. A line
// {"wait_ms": N} pauses N milliseconds instead, to pace a streamed reply.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const NAME = /^[A-Za-z0-9_-][A-Za-z0-9_.-]*$/;

// Reads the feed NAME of `dir`: { messages } (messages and pauses in order) or { problem }.
export async function readFeed(dir, name) {
  if (!NAME.test(name)) return { problem: `“${name}” is not a feed name (letters, digits, “_”, “-”, “.”).` };
  let text;
  try {
    text = await readFile(path.join(dir, `${name}.jsonl`), 'utf8');
  } catch (err) {
    return { problem: `The feed ${name} cannot be read: ${err.code ?? err.message}.` };
  }
  const messages = [];
  for (const [index, line] of text.split('\n').entries()) {
    if (line.trim() === '') continue;
    let entry;
    try {
      entry = JSON.parse(line);
    } catch {
      return { problem: `Line ${index + 1} of the feed ${name} is not JSON.` };
    }
    const pause = Number.isInteger(entry?.wait_ms) && entry.wait_ms >= 0;
    if (!pause && (typeof entry?.type !== 'string' || entry.type === '')) {
      return { problem: `Line ${index + 1} of the feed ${name} is neither a message nor a pause.` };
    }
    messages.push(entry);
  }
  return { messages };
}

// Writes the feed to `out`, waiting whenever the desktop falls behind reading it.
export async function playFeed(out, dir, name) {
  const { messages, problem } = await readFeed(dir, name);
  if (problem) {
    out.send({ type: 'error', text: problem });
    return;
  }
  for (const entry of messages) {
    if (entry.type === undefined) await sleep(entry.wait_ms);
    else if (!out.send(entry)) await out.ready();
  }
}
