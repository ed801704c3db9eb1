// The folders and their agents: the list refresh, opening a folder (a new agent, or catching up
// with a running one by replaying its log), adding, removing and stopping.
import { clearFeed } from './blocks.js';
import { call, errorText, sendQuietly } from './bridge.js';
import { drawChats } from './chats.js';
import { composerDisplay } from './composer.js';
import { closeDialogs } from './dialogs.js';
import { dispatch } from './dispatch.js';
import { holdBack, showEnd } from './feed.js';
import { drawFolders, storeFolders } from './folders.js';
import { drawHeader, showFolderTitle } from './header.js';
import { failure } from './notice.js';
import { showNode, showPick, showPickFailed, showStartFailed, showStarting, showStopped, showUnconfinable } from './screens.js';
import { state } from './state.js';

let refreshing = null;
let refreshAgain = null;

function refreshNow() {
  refreshing = call('computer_state', { folder: null })
    .then((answer) => {
      storeFolders(answer);
      drawFolders();
      return answer;
    })
    .finally(() => {
      refreshing = null;
    });
  return refreshing;
}

/**
 * Reads the folder list with its agents' flags and redraws it; resolves with the answer. Many
 * messages ask for this, often together: while one refresh is on its way, every further request
 * shares a single refresh that starts when it is back, so the list still ends up current.
 */
export function refreshList() {
  if (!refreshing) return refreshNow();
  refreshAgain ??= refreshing
    .catch(() => {})
    .then(() => {
      refreshAgain = null;
      return refreshNow();
    });
  return refreshAgain;
}

const refreshQuietly = () => refreshList().catch(() => {});

// Live messages carry "seq", their number in the agent's launch. The log that a re-attach
// replays holds messages that may also arrive live, before or after the log itself: those that
// arrive while the log is on its way wait for it, and any whose number the log reached are
// already drawn. Messages without a number pass as they come.
let replayed = null; // { path, seq }: the highest number replayed for the folder in this launch
let catching = null; // { path, held }: live messages that arrived while the folder's log was asked for

const numbered = (msg) => typeof msg?.seq === 'number';

// The hook window.__amb.
export function receive(msg, folder) {
  if (numbered(msg) && folder === catching?.path) {
    catching.held.push(msg);
    return;
  }
  if (numbered(msg) && folder === replayed?.path && msg.seq <= replayed.seq) return;
  dispatch(msg, folder);
}

function replay(log, path) {
  state.replay = true;
  holdBack();
  try {
    for (const msg of log) {
      try {
        dispatch(msg, path);
      } catch (err) {
        // One message the page cannot draw must not cost the rest of the conversation.
        reportError(err);
      }
    }
  } finally {
    state.replay = false;
    showEnd();
  }
}

// Replays the log of an agent that already runs, through the same dispatch as live messages.
async function catchUp(path) {
  const asked = { path, held: [] };
  catching = asked;
  let answer;
  try {
    answer = await call('computer_state', { folder: path });
  } catch (err) {
    if (catching !== asked) return; // the folder was opened again meanwhile
    catching = null;
    if (state.folder === path) showStartFailed(path, errorText(err));
    return;
  }
  // A late answer, for a folder the user has left or opened again since, only updates the list.
  const current = catching === asked && state.folder === path;
  if (catching === asked) catching = null;
  storeFolders(answer);
  drawFolders();
  if (!current) return;
  const log = Array.isArray(answer?.log) ? answer.log : [];
  replay(log, path);
  const seq = Math.max(0, ...log.filter(numbered).map((msg) => msg.seq));
  replayed = { path, seq };
  for (const msg of asked.held) receive(msg, path);
  if (state.ready !== null && state.folder === path) sendQuietly({ type: 'commands' });
}

// Whatever the page knew of the folder's last launch; a start may bring a new one.
function forgetLaunch() {
  replayed = null;
  catching = null;
}

// How a start that could not keep the agent inside its folder is refused, before the reason.
const UNCONFINABLE = 'no-confinement:';

export async function openFolder(path, restart = false) {
  forgetLaunch();
  if (path !== state.folder || restart) {
    closeDialogs();
    state.folder = path;
    state.ready = null;
    state.busy = false;
    state.settings = {};
    state.confinement = null;
    clearFeed();
    drawChats();
    drawHeader();
    composerDisplay();
    showStarting(path);
  }
  drawFolders();
  showFolderTitle(path);
  let started;
  try {
    started = await call('computer_start', { folder: path, restart });
  } catch (err) {
    if (state.folder !== path) return; // the user has moved on to another folder
    const message = errorText(err);
    if (message === 'node-missing' || message === 'node-old') showNode(message, path);
    else if (message.startsWith(UNCONFINABLE)) showUnconfinable(path, message.slice(UNCONFINABLE.length).trim());
    else showStartFailed(path, message);
    return;
  }
  if (started === false) await catchUp(path);
  else refreshQuietly();
}

/**
 * Stores whether the folder's agent is kept inside it. The choice applies from the agent's next
 * launch, so the agent is restarted at once; not when the user has moved on to another folder
 * meanwhile, which a restart would take them away from.
 */
export async function setConfined(path, confined) {
  try {
    await call('computer_set_confined', { folder: path, confined });
  } catch (err) {
    if (state.folder === path) failure(errorText(err));
    return;
  }
  if (state.folder === path) await openFolder(path, true);
  else refreshQuietly();
}

export async function addFolder() {
  let path;
  try {
    path = await call('computer_add_folder');
  } catch (err) {
    showPickFailed(errorText(err));
    return;
  }
  if (typeof path !== 'string') return; // the dialog was cancelled
  await refreshQuietly();
  await openFolder(path, false);
}

export async function removeFolder(path) {
  try {
    await call('computer_remove_folder', { folder: path });
  } catch {
    return;
  }
  if (path === state.folder) forgetFolder();
  refreshQuietly();
}

function forgetFolder() {
  closeDialogs();
  state.folder = null;
  state.ready = null;
  state.busy = false;
  drawChats();
  showFolderTitle(null);
  composerDisplay();
  showPick();
}

export async function stopAgent() {
  const path = state.folder;
  if (path === null) return;
  try {
    await call('computer_stop', { folder: path });
  } catch {
    return;
  }
  if (state.folder !== path) return;
  closeDialogs();
  state.ready = null;
  state.busy = false;
  drawChats();
  composerDisplay();
  refreshQuietly();
  showStopped(path);
}

/**
 * Start-up: the folder list, the language the desktop speaks, and then the folder that needs the
 * user most: a running agent that waits or works, else the first running one, else the pick screen.
 */
export async function startUp({ onLanguage, onPlatform }) {
  let answer;
  try {
    answer = await refreshList();
  } catch {
    showPick();
    return;
  }
  if (answer === null || typeof answer !== 'object') return;
  if (typeof answer.german === 'boolean') onLanguage(answer.german);
  onPlatform(answer.platform);
  const running = state.folders.filter((entry) => entry.running);
  const first = running.find((entry) => entry.waiting || entry.busy) ?? running[0];
  if (first) openFolder(first.path, false);
  else showPick();
}
