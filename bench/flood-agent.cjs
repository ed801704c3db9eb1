// The agent of the flood benchmark (bench/computer-flood.mjs puts it where the program looks for
// its agent). It signs in at once; on the prompt "flood" it starts a turn, waits until the desktop
// begins writing the next message to it (the benchmark sends a large one, which holds the
// desktop's UI thread in the write while this agent does not read), then streams one reply as
// fast as the pipe takes it: deltas each carrying the whole reply so far, FLOOD_BYTES of them in
// all, then the final message and the turn's end. Then it reads again, which lets the UI go.
//
// Plain synchronous reads and writes on descriptors 0 and 1: nothing here reads ahead.
'use strict';
const { readSync, writeFileSync, writeSync } = require('node:fs');

const FLOOD_BYTES = Number(process.env.AMBRISA_FLOOD_BYTES || 1e9);
const REPLY_BYTES = Number(process.env.AMBRISA_FLOOD_REPLY_BYTES || 64 * 1024);
const pause = new Int32Array(new SharedArrayBuffer(4));

function writeAll(text) {
  const bytes = Buffer.from(text);
  for (let at = 0; at < bytes.length;) {
    try {
      at += writeSync(1, bytes, at);
    } catch (err) {
      if (err.code !== 'EAGAIN') throw err;
      Atomics.wait(pause, 0, 0, 1);
    }
  }
  return bytes.length;
}
const send = (message) => writeAll(`${JSON.stringify(message)}\n`);

let buffered = Buffer.alloc(0);
// Reads at most `size` bytes into the buffer; false at end of input.
function readMore(size) {
  const chunk = Buffer.alloc(size);
  for (;;) {
    try {
      const n = readSync(0, chunk, 0, size, null);
      if (n === 0) return false;
      buffered = Buffer.concat([buffered, chunk.subarray(0, n)]);
      return true;
    } catch (err) {
      if (err.code !== 'EAGAIN') throw err;
      Atomics.wait(pause, 0, 0, 5);
    }
  }
}
function readLine() {
  for (;;) {
    const end = buffered.indexOf(10);
    if (end >= 0) {
      const line = buffered.subarray(0, end).toString('utf8');
      buffered = buffered.subarray(end + 1);
      return line;
    }
    if (!readMore(65536)) return null;
  }
}

// A reply of REPLY_BYTES of plain paragraphs, ending in a mark the benchmark looks for.
function replyText(mark) {
  const words = 'the relay keeps only the newest delta of a folder while the window is busy'.split(' ');
  let text = '';
  for (let i = 0; text.length < REPLY_BYTES - mark.length - 2; i++) {
    text += words[i % words.length];
    text += i % 97 === 96 ? '\n\n' : ' ';
  }
  return `${text.slice(0, REPLY_BYTES - mark.length - 2)}\n\n${mark}`;
}

function flood(mark) {
  send({ type: 'turn.started' });
  // The desktop's next write has begun once a byte of it is here; the benchmark learns it from
  // the file AMBRISA_FLOOD_HOLDING names.
  if (buffered.length === 0) readMore(1);
  if (process.env.AMBRISA_FLOOD_HOLDING) writeFileSync(process.env.AMBRISA_FLOOD_HOLDING, 'holding\n');
  const reply = replyText(mark);
  // Deltas grow evenly to the whole reply; their count makes them add up to FLOOD_BYTES.
  const count = Math.max(1, Math.round((2 * FLOOD_BYTES) / reply.length));
  let written = 0;
  const started = process.hrtime.bigint();
  for (let i = 1; written < FLOOD_BYTES; i++) {
    const size = Math.min(reply.length, Math.ceil((reply.length * i) / count));
    written += send({ type: 'delta', text: reply.slice(0, size) });
  }
  send({ type: 'message', text: reply });
  send({ type: 'turn.completed', status: 'done', last: mark, quiet: true });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  process.stderr.write(`flood: ${written} bytes of deltas written in ${seconds.toFixed(1)} s\n`);
}

send({
  type: 'ready', sessions: [], commands: [], presets: {}, models: [{ id: 'bench', name: 'Bench' }],
  model: 'bench', email: 'bench@example.invalid', mode: 'forge',
});
for (let line = readLine(); line !== null; line = readLine()) {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    continue;
  }
  if (message.type === 'prompt' && typeof message.text === 'string' && message.text.startsWith('flood ')) {
    flood(message.text.slice('flood '.length));
  }
}
