// Step blocks: the agent's tool calls and the user's own terminal commands. A step has a summary
// line (dot, label, summary) and a body that holds its output while it runs and its result after.
import { el } from './dom.js';
import { append, change, touch, whenDropped } from './feed.js';
import { diffView, hasHunks, outputBlock } from './output.js';
import { state, str } from './state.js';
import { Tail } from './tail.js';
import { T } from './texts.js';

const TOOL_OUTPUT_KEPT = 6000;
const TERMINAL_OUTPUT_KEPT = 20000;

// The steps kept by id that have not ended yet, so the end of a turn need not visit every step
// of a long conversation.
const running = new Set();

// state: 'run' while the step runs, then 'ok' or 'fail'; '' once a turn ended without its end.
// The dot shows it; the words are for a screen reader.
function setState(step, value) {
  step.node.dataset.state = value;
  step.said.textContent = value === '' ? '' : `, ${T.stepState[value]}`;
}

function stepBlock(label, { terminal, limit }) {
  const dot = el('span', 'dot');
  const summary = el('span', 'sum');
  const said = el('span', 'sr');
  const out = outputBlock('');
  out.hidden = true;
  const body = el('div', 'body', out);
  const node = el('details', terminal ? 'step terminal' : 'step', el('summary', null, dot, el('span', 'label', label), said, summary), body);
  const step = {
    node,
    said,
    summary,
    body,
    out,
    tail: new Tail(limit),
    finished: false,
    scrollBox: terminal ? out : null,
    sync() {
      if (this.finished) return;
      out.hidden = false;
      out.textContent = this.tail.value;
    },
  };
  setState(step, 'run');
  return step;
}

// A tool step's body becomes its result. A terminal step whose end carries no output keeps what
// it streamed, so the user still sees what the command printed.
function finish(step, msg, { withDiff }) {
  const output = str(msg.output);
  const keepStreamed = !withDiff && output === '' && step.tail.text !== '';
  if (keepStreamed) step.sync();
  step.finished = true;
  running.delete(step);
  setState(step, msg.ok === true ? 'ok' : 'fail');
  step.summary.textContent = str(msg.summary);
  const parts = [];
  if (withDiff && hasHunks(msg.detail)) parts.push(diffView(msg.detail));
  if (output !== '') parts.push(outputBlock(output));
  else if (keepStreamed) parts.push(step.out);
  step.body.replaceChildren(...parts);
}

// A step the feed dropped to stay within its bound is let go of: its output can be large.
function forgetWhenDropped(step, kept, id) {
  whenDropped(step.node, () => {
    if (kept?.get(id) === step) kept.delete(id);
    running.delete(step);
    if (state.lastStep === step) state.lastStep = null;
  });
}

export function toolStart(msg) {
  const step = stepBlock(str(msg.label) || str(msg.name), { terminal: false, limit: TOOL_OUTPUT_KEPT });
  append(step.node);
  const byId = msg.id !== undefined && msg.id !== null;
  if (byId) {
    state.steps.set(msg.id, step);
    running.add(step);
  }
  state.lastStep = step;
  forgetWhenDropped(step, byId ? state.steps : null, msg.id);
}

// Output belongs to the step started last; a finished step no longer changes.
export function toolOutput(msg) {
  const step = state.lastStep;
  if (!step || step.finished) return;
  step.tail.add(str(msg.text));
  step.node.open = true;
  touch(step);
}

export function toolEnd(msg) {
  const step = state.steps.get(msg.id) ?? state.lastStep;
  if (!step || step.finished) return;
  change(() => {
    finish(step, msg, { withDiff: true });
    step.node.open = false;
  });
}

// The feed was cleared: its steps are gone, running or not.
export function forgetSteps() {
  running.clear();
}

// A turn that ended leaves no step looking busy.
export function turnEnded() {
  for (const step of running) setState(step, '');
  running.clear();
}

export function shellStart(msg) {
  const step = stepBlock(`$ ${str(msg.command)}`, { terminal: true, limit: TERMINAL_OUTPUT_KEPT });
  step.node.open = true;
  append(step.node);
  state.shells.set(msg.id, step);
  forgetWhenDropped(step, state.shells, msg.id);
}

export function shellOutput(msg) {
  const step = state.shells.get(msg.id);
  if (!step || step.finished) return;
  step.tail.add(str(msg.text));
  touch(step);
}

export function shellEnd(msg) {
  const step = state.shells.get(msg.id);
  if (!step || step.finished) return;
  change(() => finish(step, msg, { withDiff: false }));
}
