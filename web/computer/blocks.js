// The blocks of the conversation feed: user bubbles, replies, reasoning, notes, errors, info and
// diff blocks, and the welcome panel at the start of a conversation.
import { announce } from './announce.js';
import { putInput } from './composer.js';
import { copyButton } from './copy.js';
import { button, el } from './dom.js';
import { append, appendPast, clearItems, flush, showEnd, touch } from './feed.js';
import { folderName } from './folders.js';
import { markdown, plainText, renderMarkdown } from './markdown.js';
import { diffView, outputBlock } from './output.js';
import { featureTiles } from './screens.js';
import { list, state, str } from './state.js';
import { forgetSteps } from './steps.js';
import { Tail } from './tail.js';
import { T } from './texts.js';
import { hideTodo } from './todo.js';

const REASONING_KEPT = 4000;

let welcomePanel = null;

export function clearFeed() {
  clearItems();
  state.live = null;
  state.think = null;
  state.lastStep = null;
  state.steps.clear();
  forgetSteps();
  state.shells.clear();
  state.cards.clear();
  welcomePanel = null;
  hideTodo();
}

export function note(text) {
  return append(el('div', 'note', text));
}

// A note that is said as well: news for the user, not how the work goes.
export function toldNote(text) {
  announce(text);
  return note(text);
}

export function errorLine(text) {
  announce(text);
  return append(el('div', 'err', text));
}

// An attached file as the composer folds it into the prompt: "[File: name]", then its content
// between two "~~~~" lines. The label may be in either language, whatever the page speaks now.
const FILE_BLOCK = /^\[(?:Datei|File): ([^\]\n]+)\]\n~~~~\n[\s\S]*?\n~~~~(?:\n+|$)/gm;

// Splits a user text into the names of its attached files and the text the user typed.
export function cutFileBlocks(text) {
  const names = [];
  const rest = text.replace(FILE_BLOCK, (_, name) => {
    names.push(name);
    return '';
  });
  return { names, rest };
}

function userBubble(text, suffix = '', queued = false) {
  const { names, rest } = cutFileBlocks(text);
  const bubble = el('div', 'bubble', ...names.map((name) => el('span', 'chip', `\ud83d\udcc4 ${name}`)));
  if (names.length > 0 && rest !== '') bubble.append(el('br'));
  bubble.append(rest + suffix);
  const edit = button('link', T.edit, () => putInput(rest), T.editTitle);
  const node = el('div', queued ? 'user queued' : 'user', bubble, el('div', 'tools', edit, copyButton(rest)));
  if (queued) node.title = T.queued;
  return node;
}

export function removeWelcome() {
  welcomePanel?.remove();
  welcomePanel = null;
}

export function userMessage(msg) {
  removeWelcome();
  const images = typeof msg.images === 'number' && msg.images > 0 ? `  \ud83d\uddbc\u00d7${msg.images}` : '';
  append(userBubble(str(msg.text), images, msg.queued === true));
}

export function welcome() {
  removeWelcome();
  const mode = Object.hasOwn(T.modes, state.settings.mode) ? state.settings.mode : 'forge';
  const chips = T.chips.map((chip) => button('chip', chip, () => putInput(chip)));
  welcomePanel = append(
    el('div', 'welcome', el('h2', null, folderName(state.folder ?? '')), el('p', null, T.modes[mode]), el('div', 'chips', ...chips), featureTiles()),
  );
}

// Reasoning goes into one box per reply, which shows only its last part.
export function reasoning(text) {
  let box = state.think;
  if (!box) {
    const node = el('div', 'think');
    box = {
      node,
      scrollBox: node,
      tail: new Tail(REASONING_KEPT),
      sync() {
        node.textContent = this.tail.value;
      },
    };
    append(node);
    state.think = box;
  }
  box.tail.add(str(text));
  touch(box);
}

function replyBlock() {
  const body = el('div', 'md');
  const node = el('div', 'reply', body);
  return {
    node,
    text: '',
    sync() {
      renderMarkdown(body, this.text);
    },
  };
}

// Each delta carries the whole reply so far; it is drawn with the next frame.
export function replyDelta(text) {
  if (!state.live) {
    state.live = replyBlock();
    append(state.live.node);
  }
  state.live.text = str(text);
  touch(state.live);
}

export function replyFinal(text) {
  if (!state.live) {
    state.live = replyBlock();
    append(state.live.node);
  }
  const reply = state.live;
  reply.text = str(text);
  touch(reply);
  flush();
  reply.node.append(el('div', 'tools', copyButton(reply.text)));
  // Said once it is whole: the deltas before it would be read again at every redraw.
  announce(plainText(reply.text));
  state.live = null;
  state.think = null;
}

function infoBlock(kind, ...children) {
  return el('div', kind === 'btw' ? 'info btw' : 'info', ...children);
}

export function info(msg) {
  removeWelcome();
  append(infoBlock(msg.kind, markdown('md', str(msg.text))));
}

export function diffBlock(msg) {
  const untracked = list(msg.untracked).filter((name) => typeof name === 'string');
  append(
    infoBlock(
      '',
      outputBlock(str(msg.stat)),
      untracked.length > 0 ? el('div', 'note', T.untracked + untracked.join(', ')) : null,
      diffView(msg.diff),
    ),
  );
}

// A conversation taken up again: its messages as they were, then the end in view (a replay
// shows it once the whole log is in).
export function resumed(messages) {
  for (const entry of list(messages)) {
    const text = str(entry?.text);
    if (entry?.role === 'user') {
      appendPast(userBubble(text));
    } else {
      const body = markdown('md', text);
      appendPast(el('div', 'reply', body, el('div', 'tools', copyButton(text))));
    }
  }
  if (!state.replay) showEnd();
}
