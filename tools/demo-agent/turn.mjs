// One turn of the conversation: the steps the desktop sees between "turn.started" and
// "turn.completed", played with a short pause between them so the page looks alive.
//
// `agent` provides: out (Output), root, config.delayMs, mode, vision, vault, search, nextId().
// `turn` is { controller: AbortController, session, card, openCard }; the agent settles
// turn.card when the matching "approval" or "answer" arrives and aborts the controller to stop.
import { setTimeout as sleep } from 'node:timers/promises';
import { diffStat, countChanges, unifiedDiff } from './diff.mjs';
import { projectDiff } from './git.mjs';
import { log } from './protocol.mjs';
import {
  QUESTION, growingPrefixes, lastWords, planFor, readPrompt, reasoningFor, shorten,
} from './script.mjs';
import {
  OutsideFolder, deleteInside, firstFile, listTop, readHead, readText, resolveInside, writeInside,
} from './workspace.mjs';

class TurnFailure extends Error {}

const plural = (n, one, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

// Plays the turn and always ends it with "turn.completed". Resolves to its status.
export async function runTurn(agent, turn, prompt) {
  const { out } = agent;
  const { signal } = turn.controller;
  const pause = async (steps = 1) => {
    await out.ready();
    await sleep(agent.config.delayMs * steps, undefined, { signal });
  };
  try {
    await play(agent, turn, prompt, pause);
    return 'done';
  } catch (err) {
    if (turn.openCard) out.send({ type: 'answered', id: turn.openCard });
    turn.openCard = null;
    if (signal.aborted) {
      out.send({ type: 'turn.completed', status: 'stopped' });
      return 'stopped';
    }
    if (!(err instanceof TurnFailure)) log(`turn failed: ${err.stack ?? err}`);
    out.send({ type: 'error', text: err instanceof TurnFailure ? err.message : `The turn failed: ${err.message}` });
    out.send({ type: 'turn.completed', status: 'failed' });
    return 'failed';
  }
}

// Waits for the agent to settle turn.card with the user's reply.
function waitCard(turn, kind, id) {
  const { signal } = turn.controller;
  signal.throwIfAborted();
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      turn.card = null;
      reject(signal.reason);
    };
    signal.addEventListener('abort', onAbort, { once: true });
    turn.card = {
      kind,
      id,
      settle: (value) => {
        signal.removeEventListener('abort', onAbort);
        turn.card = null;
        resolve(value);
      },
    };
  });
}

class Todo {
  constructor(out, items) {
    this.out = out;
    this.items = items;
    this.at = 0;
  }

  show() {
    const items = this.items.map((text, i) => ({ state: i < this.at ? 'done' : i === this.at ? 'active' : 'pending', text }));
    this.out.send({ type: 'todo', items });
  }

  next() {
    this.at++;
    this.show();
  }
}

async function play(agent, turn, prompt, pause) {
  const { out, sessions } = agent;
  const intent = readPrompt(prompt.text);
  const facts = [];
  // A conversation that has just begun belongs in the desktop's list now, not when it is next asked.
  if (sessions.takeListChange()) out.send({ type: 'sessions', items: sessions.items(), current: sessions.current.id });
  out.send({ type: 'turn.started', label: 'Thinking' });
  const steps = planFor(intent);
  const todo = intent.plan || steps.length > 3 ? new Todo(out, steps) : { show() {}, next() {} };
  todo.show();

  for (const text of reasoningFor(prompt.text, intent)) {
    await pause();
    out.send({ type: 'reasoning', text });
  }
  if (intent.retry) {
    out.send({ type: 'retry', status: { reason: 'The service is busy (simulated)', attempt: 1, max: 3 } });
    await pause(5);
  }
  if (intent.fail) {
    await pause();
    throw new TurnFailure('The service answered with an error (simulated).');
  }

  todo.next();
  facts.push(await lookAround(agent, intent, pause));

  if (intent.ask) {
    todo.next();
    const id = agent.nextId('ask');
    out.send({ type: 'ask', id, ...QUESTION });
    turn.openCard = id;
    const answer = await waitCard(turn, 'answer', id);
    turn.openCard = null;
    out.send({ type: 'answered', id });
    facts.push(`You answered “${answer}”, so that is how this reply is meant.`);
  }

  if (intent.secret) {
    todo.next();
    if (!agent.vault.unlocked) {
      out.send({ type: 'vault.needed' });
      await agent.vault.whenUnlocked(turn.controller.signal);
    }
    await pause();
    out.send({ type: 'substep', label: 'Opened the vault', summary: '1 secret read' });
    facts.push('The vault is open; the one secret in it reads “the demo works”.');
  }

  if (intent.write) {
    todo.next();
    facts.push(await changeFile(agent, turn, pause, intent.write.path, intent.write.content));
  }
  if (intent.remove) {
    todo.next();
    facts.push(await changeFile(agent, turn, pause, intent.remove.path, null));
  }

  if (prompt.images.length > 0) {
    const names = prompt.images.map((image) => image.name).filter((name) => typeof name === 'string');
    const what = `${plural(prompt.images.length, 'picture')}${names.length ? ` (${names.join(', ')})` : ''}`;
    facts.push(agent.vision
      ? `You sent ${what}; I can see them, though as a demo I do not describe them.`
      : `You sent ${what}, but the selected model cannot look at pictures.`);
  }

  todo.next();
  const firstReply = !turn.session.messages.some((m) => m.role === 'assistant');
  const reply = [
    ...(firstReply ? ['I am the demo agent: my words are scripted, but the files I list, read and write are real.'] : []),
    `You asked: “${shorten(prompt.text, 80) || 'nothing in words'}”.`,
    ...facts,
  ].join(' ');
  for (const text of growingPrefixes(reply)) {
    await pause();
    out.send({ type: 'delta', text });
  }
  turn.controller.signal.throwIfAborted();
  out.send({ type: 'message', text: reply });
  agent.sessions.add('assistant', reply, turn.session);
  todo.next();
  out.send({ type: 'turn.completed', status: 'done', last: lastWords(reply) });
}

// The tool step: reads a file the prompt names, or else lists the folder. Returns a sentence
// for the reply.
async function lookAround(agent, intent, pause) {
  const { out, root } = agent;
  const id = agent.nextId('tool');
  const named = await firstFile(root, intent.candidates);
  if (named) {
    out.send({ type: 'tool.preparing', label: `Reading ${named.relative}` });
    await pause();
    out.send({ type: 'tool.start', id, name: 'read', label: `Read ${named.relative}` });
    const head = await readHead(named.file);
    await streamOutput(out, id, head.text, pause);
    const lines = head.text === '' ? 0 : (head.text.match(/\n/g) ?? []).length + (head.text.endsWith('\n') ? 0 : 1);
    out.send({ type: 'tool.end', id, ok: true, summary: head.binary ? 'binary file' : `read ${plural(lines, 'line')}`, output: head.text, detail: '' });
    if (head.binary) return `${named.relative} is a binary file of ${plural(head.size, 'byte')}.`;
    const first = head.text.split('\n').find((line) => line.trim() !== '');
    return first === undefined
      ? `${named.relative} is empty.`
      : `${named.relative} has ${plural(head.size, 'byte')}; it begins with “${shorten(first, 60)}”.`;
  }
  out.send({ type: 'tool.preparing', label: 'Listing the folder' });
  await pause();
  out.send({ type: 'tool.start', id, name: 'list', label: 'List the project folder' });
  const top = await listTop(root);
  const text = top.names.map((name) => `${name}\n`).join('') + (top.more ? `… and ${top.more} more\n` : '');
  await streamOutput(out, id, text, pause);
  out.send({ type: 'substep', label: 'Counted the top level', summary: `${plural(top.files, 'file')}, ${plural(top.folders, 'folder')}` });
  out.send({ type: 'tool.end', id, ok: true, summary: plural(top.names.length + top.more, 'entry', 'entries'), output: text, detail: '' });
  if (top.names.length === 0) return 'The project folder is empty.';
  const shown = top.names.slice(0, 5).join(', ');
  return `The folder holds ${plural(top.files, 'file')} and ${plural(top.folders, 'folder')} at the top level (${shown}${top.names.length + top.more > 5 ? ', …' : ''}).`;
}

async function streamOutput(out, id, text, pause) {
  const lines = text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
  for (let i = 0; i < lines.length; i += 10) {
    await pause();
    out.send({ type: 'tool.output', text: lines.slice(i, i + 10).join('') });
  }
}

// Writes (content given) or deletes (content null) one file, asking first unless the mode or an
// earlier "always" says not to. Returns a sentence for the reply.
async function changeFile(agent, turn, pause, relative, content) {
  const { out, root } = agent;
  const deleting = content === null;
  out.send({ type: 'tool.preparing', label: `${deleting ? 'Deleting' : 'Writing'} ${relative}` });
  await pause();
  const id = agent.nextId('tool');
  out.send({ type: 'tool.start', id, name: deleting ? 'delete' : 'write', label: `${deleting ? 'Delete' : 'Write'} ${relative}` });
  const end = (ok, summary, detail = '') => out.send({ type: 'tool.end', id, ok, summary, output: '', detail });

  if (agent.mode === 'scout') {
    end(false, 'Not in scout mode');
    return `Scout mode only looks around, so ${relative} is untouched; switch to forge or auto to let me change files.`;
  }
  let file;
  try {
    file = await resolveInside(root, relative);
  } catch (err) {
    if (!(err instanceof OutsideFolder)) throw err;
    end(false, `Refused: ${err.message}`);
    return `I did not touch ${relative}: ${err.message}.`;
  }
  let before;
  try {
    before = await readText(file);
  } catch (err) {
    end(false, `Cannot read: ${err.code ?? err.message}`);
    return `I could not change ${relative}: ${err.message}.`;
  }
  if (deleting && before === null) {
    end(false, 'No such file');
    return `There is no file ${relative} to delete.`;
  }
  const diff = unifiedDiff(relative, before, content);
  if (diff === '') {
    end(true, 'Already up to date');
    return `${relative} already says exactly that.`;
  }

  const decision = await approve(agent, turn, {
    title: deleting ? `Delete ${relative}?` : `${before === null ? 'Create' : 'Change'} ${relative}?`,
    detail: diff,
    yesNo: deleting,
  });
  if (!decision.ok) {
    end(false, 'Declined', diff);
    const why = decision.feedback ? ` and said “${decision.feedback}”` : '';
    return `You declined${why}, so ${relative} stays as it was.`;
  }
  try {
    if (deleting) await deleteInside(root, relative);
    else await writeInside(root, relative, content);
  } catch (err) {
    end(false, err instanceof OutsideFolder ? `Refused: ${err.message}` : `Failed: ${err.code ?? err.message}`);
    return `I could not change ${relative}: ${err.message}.`;
  }
  agent.search.forget();
  const { added, removed } = countChanges(diff);
  end(true, deleting ? `Deleted ${relative}` : `Wrote ${relative} (+${added} -${removed})`, diff);
  const changes = await projectDiff(root);
  out.send({ type: 'diff', ...(changes ?? { stat: diffStat(relative, diff), untracked: [], diff }) });
  return deleting ? `I deleted ${relative}.` : `I ${before === null ? 'created' : 'changed'} ${relative}.`;
}

async function approve(agent, turn, { title, detail, yesNo }) {
  if (agent.mode === 'auto' || (!yesNo && turn.session.alwaysWrite)) return { ok: true, feedback: '' };
  const { out } = agent;
  const id = agent.nextId('approval');
  out.send({ type: 'approval', id, title, detail, diff: true, yes_no: yesNo });
  turn.openCard = id;
  const reply = await waitCard(turn, 'approval', id);
  turn.openCard = null;
  out.send({ type: 'answered', id });
  if (reply.decision === 'always' && !yesNo) turn.session.alwaysWrite = true;
  return {
    ok: reply.decision === 'yes' || reply.decision === 'always',
    feedback: typeof reply.feedback === 'string' ? reply.feedback.trim() : '',
  };
}
