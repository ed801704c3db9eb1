// Modal dialogs over the page: unlocking the agent's vault, and rewinding the conversation. Each
// belongs to the agent it was opened for: what it sends goes to that folder, and it closes when
// that agent goes away (another folder, a restart, a new launch, its exit).
import { errorLine } from './blocks.js';
import { sendTo } from './bridge.js';
import { focusInput } from './composer.js';
import { button, el } from './dom.js';
import { list, state, str } from './state.js';
import { T } from './texts.js';

const FOCUS_DELAY_MS = 30;

/**
 * A dialog on a dark veil. It closes on a click on the veil beside it, on Escape inside it, or
 * through close(); closing gives the focus back to the composer.
 */
function modal(heading, paragraph, className, onClose = () => {}) {
  const dialog = el('div', `dialog ${className}`, el('h2', null, heading), el('p', null, paragraph));
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.tabIndex = -1;
  const veil = el('div', 'veil', dialog);
  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    veil.remove();
    onClose();
    focusInput();
  };
  veil.addEventListener('click', (e) => {
    if (e.target === veil) close();
  });
  veil.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    close();
  });
  document.body.append(veil);
  return { dialog, close };
}

let rewindClose = null;

// Sends to the dialog's own agent; a failure leaves the dialog as it is, to be tried again.
const sendQuietlyTo = (folder, msg) => sendTo(folder, msg).catch(() => {});

// The password goes to the agent and is forgotten: the input is emptied as it is sent.
export function openVault() {
  if (state.vaultClose !== null) return;
  const folder = state.folder;
  const input = el('input', 'wide');
  input.type = 'password';
  input.autocomplete = 'off';
  input.placeholder = T.vaultPassword;
  const error = el('div', 'verr');
  const unlock = () => {
    if (input.value === '') return;
    sendQuietlyTo(folder, { type: 'vault', password: input.value });
    input.value = '';
    error.textContent = '…';
  };
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    unlock();
  });
  const { dialog, close } = modal(T.vaultH, T.vaultP, 'vaultdlg', () => {
    state.vaultClose = null;
    state.vaultErr = null;
  });
  dialog.append(input, error, el('div', 'btns', button('', T.cancel, () => close()), button('primary', T.unlock, unlock)));
  state.vaultClose = close;
  state.vaultErr = error;
  setTimeout(() => input.focus(), FOCUS_DELAY_MS);
}

export function vaultOk() {
  state.vaultClose?.();
}

export function vaultError(text) {
  if (state.vaultErr !== null) state.vaultErr.textContent = text;
  else errorLine(text);
}

// One rewind dialog at a time: a newer list replaces the open one.
export function openRewind(items) {
  rewindClose?.();
  const folder = state.folder;
  const { dialog, close } = modal(T.rewindH, T.rewindP, 'rewinddlg', () => {
    rewindClose = null;
  });
  rewindClose = close;
  for (const item of list(items)) {
    if (item === null || typeof item !== 'object') continue;
    const text = str(item.text);
    const choice = button('pick', text.split('\n')[0], () => {
      sendQuietlyTo(folder, { type: 'rewind', index: item.index });
      close();
    });
    choice.title = text;
    dialog.append(choice);
  }
  // In the dialog, Escape closes it and Enter picks; behind it they would cancel the turn or send.
  (dialog.querySelector('button.pick') ?? dialog).focus();
}

export function closeDialogs() {
  state.vaultClose?.();
  rewindClose?.();
}
