// Line framing between the desktop and the agent: one compact JSON object per line in both
// directions, UTF-8. Diagnostics never go to standard output.

// Only these messages may raise a desktop notification; everything else is marked quiet.
const NOTIFYING = new Set([
  'auth.needed', 'auth.error', 'locked', 'approval', 'ask', 'vault.needed', 'vault.error',
  'error', 'notice', 'retry', 'message', 'turn.completed', 'shell.end',
]);

// A line longer than this (pictures arrive as data URLs) is dropped whole.
const MAX_LINE = 64 * 1024 * 1024;

export function log(text) {
  process.stderr.write(`ambrisa demo agent: ${text}\n`);
}

// Parses one line. Returns { message } or { problem } (a text for standard error), or {} for a
// blank line.
export function parseLine(line) {
  if (line.trim() === '') return {};
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return { problem: `skipped a line that is not JSON: ${preview(line)}` };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return { problem: `skipped a line that is not a JSON object: ${preview(line)}` };
  }
  if (typeof value.type !== 'string' || value.type === '') {
    return { problem: `skipped a message without a text "type": ${preview(line)}` };
  }
  return { message: value };
}

function preview(line) {
  return JSON.stringify(line.length > 120 ? `${line.slice(0, 120)}…` : line);
}

// Calls onMessage for each message read from the stream and onEnd once when it ends.
export function readMessages(stream, onMessage, onEnd) {
  let buffer = '';
  let dropping = false;
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    buffer += chunk;
    let newline;
    while ((newline = buffer.indexOf('\n')) !== -1) {
      const line = buffer.slice(0, newline).replace(/\r$/, '');
      buffer = buffer.slice(newline + 1);
      if (dropping) {
        dropping = false;
        continue;
      }
      handle(line);
    }
    if (buffer.length > MAX_LINE) {
      log(`skipped a line longer than ${MAX_LINE} bytes`);
      buffer = '';
      dropping = true;
    }
  });
  stream.on('end', () => {
    if (buffer !== '' && !dropping) handle(buffer);
    buffer = '';
    onEnd();
  });
  stream.on('error', (err) => {
    log(`standard input failed: ${err.message}`);
    onEnd();
  });

  function handle(line) {
    const { message, problem } = parseLine(line);
    if (problem) log(problem);
    if (message) onMessage(message);
  }
}

// Writes messages to a stream, one per line, and keeps track of the stream's buffer so that
// producers can wait for it to drain.
export class Output {
  constructor(stream) {
    this.stream = stream;
    this.waiting = null;
    this.closed = false;
    stream.on('error', (err) => {
      this.closed = true;
      this.onClosed?.(err);
    });
  }

  // Returns false when the stream asks the writer to wait (see ready()).
  send(message) {
    if (this.closed) return true;
    const line = `${JSON.stringify(NOTIFYING.has(message.type) ? message : { ...message, quiet: true })}\n`;
    const ok = this.stream.write(line);
    if (!ok && !this.waiting) {
      this.waiting = new Promise((resolve) => {
        const done = () => {
          this.stream.off('drain', done);
          this.stream.off('close', done);
          this.waiting = null;
          resolve();
        };
        this.stream.on('drain', done);
        this.stream.on('close', done);
      });
    }
    return ok;
  }

  // Resolves once the stream has room again.
  ready() {
    return this.waiting ?? Promise.resolve();
  }

  // Resolves once everything written so far has been handed to the system.
  flush() {
    if (this.closed) return Promise.resolve();
    return new Promise((resolve) => this.stream.write('', () => resolve()));
  }
}
