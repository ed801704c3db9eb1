// The workspace page: wires the views, the folder operations and the native hooks together.
import { actions } from './actions.js';
import { call, sendQuietly } from './bridge.js';
import { $ } from './dom.js';
import { installHeaderControls } from './header.js';
import { installFocusRules } from './focus.js';
import { installIntake, takeDrop, takeShots } from './intake.js';
import { installKeyGuard } from './key-guard.js';
import { applyTexts } from './labels.js';
import { installMenu } from './menu.js';
import { installPopup } from './popup.js';
import { state } from './state.js';
import { T, isGerman, useGerman } from './texts.js';
import { installTyping } from './typing.js';
import { addFolder, openFolder, receive, refreshList, removeFolder, setConfined, startUp, stopAgent } from './workspace.js';
import { warmFaces } from './warm-faces.js';

// Capture works on these desktops, so the screenshot button is offered there.
const CAPTURE_PLATFORMS = ['windows', 'macos', 'linux'];

Object.assign(actions, { openFolder, addFolder, removeFolder, stopAgent, setConfined, refreshList });

const refreshQuietly = () => refreshList().catch(() => {});
const canTalk = () => state.ready !== null && !state.busy;

function newConversation() {
  if (!state.busy) sendQuietly({ type: 'reset' });
}

// Page-wide keys; Cmd counts as Ctrl. The letter is compared in lower case, so Shift does not
// change Ctrl+N.
function onKey(e) {
  if (!(e.ctrlKey || e.metaKey)) return;
  const key = e.key.toLowerCase();
  if (key === 'n') {
    if (!canTalk()) return;
    e.preventDefault();
    sendQuietly({ type: 'reset' });
  } else if (key === 'z' && e.shiftKey) {
    if (!canTalk()) return;
    e.preventDefault();
    sendQuietly({ type: 'command', text: '/undo' });
  } else if (key === 'o' && e.shiftKey) {
    e.preventDefault();
    addFolder();
  }
}

window.__amb = (msg, folder) => receive(msg, folder);
window.__ambDrag = (shown) => {
  $('dropzone').hidden = shown !== true;
};
// Both answer a promise that settles once the files are taken in; the desktop ignores it.
window.__ambDrop = (entries) => takeDrop(entries);
window.__ambShots = () => takeShots();

$('addFolder').addEventListener('click', () => addFolder());
$('newChat').addEventListener('click', newConversation);
$('fpath').addEventListener('click', () => {
  if (state.folder !== null) call('computer_reveal', { folder: state.folder }).catch(() => {});
});
installHeaderControls();
installMenu();
installTyping();
installFocusRules();
installKeyGuard();
installPopup();
installIntake();
document.addEventListener('keydown', onKey);
window.addEventListener('focus', () => {
  document.title = T.title;
  refreshQuietly();
});

applyTexts();
startUp({
  onLanguage(german) {
    if (german === isGerman()) return;
    useGerman(german);
    applyTexts();
  },
  onPlatform(platform) {
    $('shot').hidden = !CAPTURE_PLATFORMS.includes(platform);
  },
});
warmFaces();
