// The centre panel: one screen at a time (a mark, a heading, a paragraph and a body), or the
// chat view in its place.
import { actions } from './actions.js';
import { announce } from './announce.js';
import { call, sendQuietly } from './bridge.js';
import { $, button, el } from './dom.js';
import { folderName } from './folders.js';
import { state, str } from './state.js';
import { T } from './texts.js';

const empty = $('empty');
const chat = $('chat');
const head = $('head');

const FOCUS_DELAY_MS = 30;

// The header belongs to a running, signed-in agent.
function showHeaderWhenReady() {
  head.hidden = !(state.folder !== null && state.ready !== null);
}

// A new screen replaces what the user was on, so it is said, once; its controls are a Tab away.
export function showScreen(heading, paragraph, body = []) {
  const same = !empty.hidden && $('emptyH').textContent === heading && $('emptyP').textContent === paragraph;
  if (!same) announce(paragraph === '' ? heading : `${heading}. ${paragraph}`);
  $('emptyH').textContent = heading;
  $('emptyP').textContent = paragraph;
  $('emptyNote').hidden = true;
  $('emptyBody').replaceChildren(...body);
  empty.hidden = false;
  chat.hidden = true;
  showHeaderWhenReady();
}

export function showChat() {
  empty.hidden = true;
  chat.hidden = false;
  showHeaderWhenReady();
}

// A line for the user under the screen's paragraph, until the next screen.
export function screenNote(text) {
  const line = $('emptyNote');
  line.textContent = text;
  line.hidden = false;
}

export function featureTiles() {
  return el('div', 'tiles', ...T.tiles.map(([title, text]) => el('div', 'tile', el('b', null, title), el('span', null, text))));
}

const primary = (label, onClick) => button('primary', label, onClick);
const link = (label, onClick) => button('link', label, onClick);

export function showPick() {
  showScreen(T.pickH, T.pickP, [el('div', 'actions', primary(T.choose, () => actions.addFolder())), featureTiles()]);
}

export function showPickFailed(message) {
  showScreen(T.pickH, message);
}

export function showStarting(path) {
  showScreen(folderName(path), T.starting);
}

// The key is handed to the agent and forgotten: the input is emptied as it is sent.
function keyForm() {
  const input = el('input', 'key');
  input.type = 'password';
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.placeholder = T.keyPlaceholder;
  input.setAttribute('aria-label', T.keyLabel);
  // The screen's paragraph, which also carries why a key was refused.
  input.setAttribute('aria-describedby', 'emptyP');
  const connect = () => {
    const key = input.value.trim();
    if (key === '') return;
    sendQuietly({ type: 'login', key });
    input.value = '';
  };
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    connect();
  });
  setTimeout(() => input.focus(), FOCUS_DELAY_MS);
  return [
    el('div', 'keyrow', input, primary(T.connect, connect)),
    el('div', 'below', link(T.createKey, () => call('computer_open', { what: 'keys' }).catch(() => {}))),
  ];
}

// `message`: the text of a refused sign-in; absent for the first request.
export function showAuth(message) {
  showScreen(T.authH, message ?? T.authP, keyForm());
}

export function showLocked(email) {
  showScreen(T.lockedH, `${T.lockedP}${str(email)}.`, [link(T.otherKey, () => showAuth())]);
}

export function showNode(code, path) {
  showScreen(code === 'node-old' ? T.nodeOld : T.nodeMissing, T.nodeP, [
    el(
      'div',
      'actions',
      primary(T.getNode, () => call('computer_open', { what: 'node' }).catch(() => {})),
      button('', T.retry, () => actions.openFolder(path, false)),
    ),
  ]);
}

// The agent was not started: the folder cannot be closed off around it here. Starting it without
// the limit is the user's choice, made here and only here; a retry tries the limit again.
export function showUnconfinable(path, reason) {
  const multiLine = reason.includes('\n');
  const body = multiLine ? [el('pre', 'stderr', reason)] : [];
  body.push(
    el(
      'div',
      'actions',
      primary(T.startUnconfined, () => actions.setConfined(path, false)),
      button('', T.retry, () => actions.openFolder(path, true)),
    ),
  );
  showScreen(T.unconfinableH, multiLine ? '' : reason, body);
}

export function showStartFailed(path, message) {
  showScreen(folderName(path), message);
}

// The agent ended by itself. Its error output only means something next to a failing code.
export function showEnded(msg, path) {
  const failed = typeof msg.code === 'number' && msg.code !== 0;
  const stderr = str(msg.stderr);
  const body = [];
  if (failed && stderr !== '') body.push(el('pre', 'stderr', stderr));
  body.push(el('div', 'actions', primary(T.retry, () => actions.openFolder(path, true))));
  showScreen(T.ended, failed ? `${T.code}${msg.code}` : '', body);
}

export function showStopped(path) {
  showScreen(folderName(path), T.ended);
}
