// The composer's input: keys in the text area, terminal mode, and sending what was typed with
// what is attached. The page never draws a sent prompt: the agent echoes it as "user".
import { forgetSent } from './attachments.js';
import { errorLine } from './blocks.js';
import { errorText, send, sendQuietly } from './bridge.js';
import { promptText, wordBefore } from './compose-rules.js';
import { composerDisplay, fitHeight } from './composer.js';
import { $ } from './dom.js';
import { closePopup, moveSelection, pickSelected, popupAfterInput, popupOpen } from './popup.js';
import { state } from './state.js';
import { T } from './texts.js';

const q = $('q');

function setTerminal(on, once = false) {
  state.shell = on;
  state.shellOnce = on && once;
  if (on) closePopup();
  composerDisplay();
}

// Set while a send waits for its answer: a second Enter or click must not send the same again.
let sending = false;

// What is left in the input once `sent` has gone out: text typed after it while the send was on
// its way stays; an input the user changed otherwise is left alone.
function afterSent(now, sent) {
  if (now === sent) return '';
  return now.startsWith(sent) ? now.slice(sent.length).replace(/^\s+/, '') : now;
}

// `now`: interrupt the running turn instead of waiting for its next step.
export async function sendComposer(now = false) {
  if (sending || state.ready === null) return;
  const raw = q.value;
  const typed = raw.trim();
  let msg;
  let images = [];
  let docs = [];
  if (state.shell) {
    // Attachments wait for a prompt; a command needs its text.
    if (typed === '') return;
    msg = { type: 'shell', command: typed.startsWith('!') ? typed.slice(1) : typed };
  } else {
    images = [...state.images];
    docs = [...state.docs];
    if (typed === '' && images.length === 0 && docs.length === 0) return;
    msg = { type: 'prompt', text: promptText(docs, typed, T.fileLabel) };
    if (images.length > 0) msg.images = images.map(({ name, dataUrl }) => ({ name, dataUrl }));
    if (now && state.busy) msg.now = true;
  }
  sending = true;
  try {
    await send(msg);
  } catch (err) {
    errorLine(errorText(err));
    return;
  } finally {
    sending = false;
  }
  q.value = afterSent(q.value, raw);
  if (state.shellOnce) setTerminal(false);
  if (images.length > 0 || docs.length > 0) forgetSent(images, docs);
  closePopup();
  fitHeight();
}

// Keys the open popup takes; answers whether it took this one.
function popupKey(e) {
  if (!popupOpen()) return false;
  const text = q.value;
  const slashWord = text.trim().startsWith('/') && !/\s/.test(text.trim());
  const atWord = wordBefore(text, q.selectionStart).startsWith('@');
  if (e.key === 'ArrowDown') moveSelection(1);
  else if (e.key === 'ArrowUp') moveSelection(-1);
  else if (e.key === 'Tab') pickSelected();
  else if (e.key === 'Enter' && ((!e.shiftKey && slashWord) || atWord)) pickSelected();
  else if (e.key === 'Escape') closePopup();
  else return false;
  e.preventDefault();
  return true;
}

function onKey(e) {
  if (popupKey(e)) return;
  const composing = e.isComposing || e.keyCode === 229;
  if (e.key === 'Enter' && !e.shiftKey && !composing) {
    e.preventDefault();
    sendComposer(e.ctrlKey || e.metaKey);
  } else if (e.key === 'Escape' && state.busy) {
    sendQuietly({ type: 'cancel' });
  } else if (e.key === '!' && q.value === '' && !state.shell) {
    e.preventDefault();
    setTerminal(true, true);
  } else if (e.key === 'Backspace' && q.value === '' && state.shell) {
    setTerminal(false);
  }
}

export function installTyping() {
  q.addEventListener('keydown', onKey);
  q.addEventListener('input', () => {
    fitHeight();
    popupAfterInput();
  });
  $('send').addEventListener('click', () => sendComposer(false));
  $('stop').addEventListener('click', () => sendQuietly({ type: 'cancel' }));
  $('term').addEventListener('click', () => {
    setTerminal(!state.shell);
    q.focus();
  });
}
