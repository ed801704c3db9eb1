#!/usr/bin/env node
// The Ambrisa demo agent. The desktop starts it as `node ambrisa.js serve` in a project folder
// and talks to it over standard input and output, one JSON object per line. Its replies are
// scripted; the files it lists, reads and writes and the commands it runs are real.
// README.md lists the phrases it reacts to and the environment variables that script it.
import { appendFileSync } from 'node:fs';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { Agent } from './agent.mjs';
import { readConfig } from './config.mjs';
import { Output, log, readMessages } from './protocol.mjs';

if (process.argv[2] !== 'serve' || process.argv.length > 3) {
  process.stderr.write('usage: node ambrisa.js serve\n'
    + 'Speaks one JSON object per line on standard input and output; see README.md.\n');
  process.exit(2);
}

const config = readConfig();
const out = new Output(process.stdout);
const agent = new Agent({ out, root: process.cwd(), config });

let ending = null;
function end(code, why) {
  ending ??= (async () => {
    if (why) log(why);
    await Promise.race([agent.shutdown(), sleep(5000)]);
    await Promise.race([out.flush(), sleep(2000)]);
    process.exit(code);
  })();
  return ending;
}

function record(message) {
  try {
    appendFileSync(config.recordFile, `${JSON.stringify(message)}\n`);
  } catch (err) {
    log(`could not record to ${config.recordFile}: ${err.message}`);
  }
}

async function floodStandardError(bytes) {
  const line = `ambrisa demo agent: filler for the standard error test ${'.'.repeat(60)}\n`;
  const chunk = line.repeat(Math.ceil(65536 / line.length));
  for (let written = 0; written < bytes; written += chunk.length) {
    if (!process.stderr.write(chunk)) await once(process.stderr, 'drain');
  }
}

out.onClosed = () => end(0, 'standard output closed');
process.stderr.on('error', () => {}); // diagnostics that cannot be written are dropped
process.on('SIGTERM', () => end(0, 'terminated'));
process.on('SIGINT', () => end(0, 'interrupted'));
process.on('uncaughtException', (err) => {
  log(`unexpected failure: ${err.stack ?? err}`);
  end(1);
});

readMessages(process.stdin, (message) => {
  if (config.recordFile) record(message);
  agent.receive(message);
}, () => end(0));
agent.start();

if (config.stderrFlood > 0) floodStandardError(config.stderrFlood);
if (config.exit) {
  const { code, afterMs } = config.exit;
  setTimeout(() => end(code, `ending by itself with exit code ${code}, as AMBRISA_DEMO_CRASH / AMBRISA_DEMO_EXIT_AFTER_MS ask`), afterMs);
}
