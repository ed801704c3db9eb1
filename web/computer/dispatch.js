// What each message of the current folder's agent does to the page. Messages of other folders
// are not shown; some of them only refresh the folder list so its status dots stay true.
import { actions } from './actions.js';
import {
  clearFeed, diffBlock, errorLine, info, note, reasoning, removeWelcome, replyDelta, replyFinal, resumed,
  toldNote, userMessage, welcome,
} from './blocks.js';
import { approvalCard, finishCard, questionCard } from './cards.js';
import { drawChats } from './chats.js';
import { composerDisplay, focusInput, putInput, setHint } from './composer.js';
import { closeDialogs, openRewind, openVault, vaultError, vaultOk } from './dialogs.js';
import { $ } from './dom.js';
import { offerFocus } from './focus.js';
import { drawConfinement, drawHeader, setModels, showFolderTitle, showModel } from './header.js';
import { showFiles } from './popup.js';
import { showAuth, showChat, showEnded, showLocked, showStarting } from './screens.js';
import { confinementOf, list, record, state, str } from './state.js';
import { shellEnd, shellOutput, shellStart, toolEnd, toolOutput, toolStart, turnEnded } from './steps.js';
import { T } from './texts.js';
import { drawTodo } from './todo.js';

function setBusy(busy) {
  state.busy = busy;
  composerDisplay();
}

function closeReply() {
  state.live = null;
  state.think = null;
}

const focusUnlessReplaying = () => {
  if (!state.replay) focusInput();
};

const HANDLERS = new Map(
  Object.entries({
    started(msg) {
      closeDialogs();
      state.ready = null;
      state.confinement = confinementOf(msg.confinement);
      drawConfinement();
      clearFeed();
      const path = str(msg.folder) || state.folder;
      showFolderTitle(path);
      drawChats();
      showStarting(path);
    },
    'auth.needed'() {
      showAuth();
    },
    'auth.error'(msg) {
      if (state.ready === null) showAuth(str(msg.text) || T.unreachable);
    },
    locked(msg) {
      showLocked(msg.email);
    },
    ready(msg) {
      state.ready = msg;
      state.sessions = list(msg.sessions);
      state.commands = list(msg.commands);
      state.presets = record(msg.presets);
      state.current = null;
      setModels(msg.models, msg.model);
      $('acc').textContent = str(msg.email);
      state.settings = { ...record(state.settings), mode: msg.mode };
      drawHeader();
      clearFeed();
      welcome();
      drawChats();
      composerDisplay();
      showChat();
      focusUnlessReplaying();
    },
    settings(msg) {
      state.settings = msg;
      drawHeader();
    },
    user(msg) {
      userMessage(msg);
    },
    'turn.started'(msg) {
      setBusy(true);
      if (typeof msg.label === 'string' && msg.label !== '') setHint(`${msg.label} …`);
    },
    reasoning(msg) {
      reasoning(msg.text);
    },
    delta(msg) {
      replyDelta(msg.text);
    },
    message(msg) {
      replyFinal(msg.text);
    },
    'tool.preparing'(msg) {
      setHint(T.preparing + str(msg.label));
    },
    approval(msg) {
      closeReply();
      approvalCard(msg);
    },
    ask(msg) {
      closeReply();
      questionCard(msg);
    },
    answered(msg) {
      finishCard(msg.id);
      if (!state.replay) offerFocus($('q'));
    },
    'tool.start'(msg) {
      closeReply();
      toolStart(msg);
      setHint(T.working);
    },
    'tool.output'(msg) {
      toolOutput(msg);
    },
    'tool.end'(msg) {
      toolEnd(msg);
    },
    substep(msg) {
      note(`\u21b3 ${str(msg.label)}: ${str(msg.summary)}`);
    },
    'shell.start'(msg) {
      removeWelcome();
      shellStart(msg);
      setBusy(true);
    },
    'shell.output'(msg) {
      shellOutput(msg);
    },
    'shell.end'(msg) {
      shellEnd(msg);
      setBusy(false);
    },
    todo(msg) {
      drawTodo(msg.items);
    },
    info(msg) {
      info(msg);
    },
    diff(msg) {
      diffBlock(msg);
    },
    notice(msg) {
      toldNote(str(msg.text));
    },
    retry(msg) {
      const status = msg.status;
      if (status !== null && typeof status === 'object') {
        const count = (n) => (typeof n === 'number' ? String(n) : '');
        setHint(`${str(status.reason)} (${count(status.attempt)}/${count(status.max)})`);
      } else {
        setHint(T.working);
      }
    },
    error(msg) {
      errorLine(str(msg.text));
    },
    'turn.completed'(msg) {
      state.busy = false;
      closeReply();
      if (msg.status === 'stopped') toldNote(T.stopped);
      else if (msg.status === 'failed') toldNote(T.failed);
      turnEnded();
      composerDisplay();
    },
    model(msg) {
      showModel(msg.id);
    },
    reset() {
      clearFeed();
      welcome();
    },
    resumed(msg) {
      clearFeed();
      state.current = msg.id ?? null;
      resumed(msg.messages);
      // A draft never overwrites what the user has typed meanwhile.
      if (!state.replay && typeof msg.draft === 'string' && msg.draft !== '' && $('q').value.trim() === '') putInput(msg.draft);
      drawChats();
    },
    sessions(msg) {
      state.sessions = list(msg.items);
      if (msg.current !== undefined) state.current = msg.current;
      drawChats();
    },
    presets(msg) {
      state.presets = record(msg.items);
    },
    commands(msg) {
      state.commands = list(msg.items);
      state.presets = record(msg.presets);
    },
    'rewind.list'(msg) {
      if (state.replay) return;
      if (list(msg.items).length === 0) toldNote(T.nothingToRewind);
      else openRewind(msg.items);
    },
    'vault.needed'() {
      if (!state.replay) openVault();
    },
    'vault.ok'() {
      vaultOk();
    },
    'vault.error'(msg) {
      vaultError(str(msg.text));
    },
    files(msg) {
      showFiles(msg.items);
    },
    exit(msg) {
      closeDialogs();
      state.busy = false;
      state.ready = null;
      composerDisplay();
      drawChats();
      showEnded(msg, state.folder);
      if (!state.replay) actions.refreshList();
    },
  }),
);

// Types whose messages change the status dots of the folder list.
const DOTS_OF_OTHER_FOLDER = ['turn.', 'approval', 'ask', 'answered', 'exit', 'started', 'shell.start', 'shell.end'];
const DOTS_OF_CURRENT_FOLDER = ['turn.', 'approval', 'answered', 'shell.start', 'shell.end'];

const startsWithAny = (type, prefixes) => prefixes.some((prefix) => type.startsWith(prefix));

// The hook window.__amb: one message of the agent of `folder`.
export function dispatch(msg, folder) {
  if (msg === null || typeof msg !== 'object') return;
  const type = typeof msg.type === 'string' ? msg.type : '';
  if (folder !== undefined && folder !== null && folder !== state.folder) {
    if (startsWithAny(type, DOTS_OF_OTHER_FOLDER)) actions.refreshList();
    return;
  }
  HANDLERS.get(type)?.(msg);
  if (!state.replay && startsWithAny(type, DOTS_OF_CURRENT_FOLDER)) actions.refreshList();
}

