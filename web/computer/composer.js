// The composer's display: buttons, placeholder and hint line as the agent's state and terminal
// mode say, and the text area's height and content.
import { $ } from './dom.js';
import { state } from './state.js';
import { T } from './texts.js';

const box = $('box');
const q = $('q');
const hint = $('hint');
const stop = $('stop');
const send = $('send');
const term = $('term');

const MAX_HEIGHT = 240;

export function setHint(text) {
  hint.textContent = text;
}

export function composerDisplay() {
  send.textContent = T.send;
  stop.textContent = T.stop;
  stop.hidden = !state.busy;
  if (state.shell) q.placeholder = T.phShell;
  else q.placeholder = state.busy ? T.phBusy : T.phIdle;
  setHint(state.busy ? T.working : T.hintIdle);
  box.classList.toggle('terminal', state.shell);
  term.classList.toggle('on', state.shell);
  term.setAttribute('aria-pressed', String(state.shell));
  q.setAttribute('aria-label', state.shell ? T.composerShell : T.composer);
}

export function fitHeight() {
  q.style.height = 'auto';
  q.style.height = `${Math.min(q.scrollHeight, MAX_HEIGHT)}px`;
}

export function focusInput() {
  q.focus();
}

// Puts text into the input as if the user had typed it there.
export function putInput(text) {
  q.value = text;
  q.focus();
  fitHeight();
}
