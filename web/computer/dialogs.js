// Modal dialogs over the page: unlocking the agent's vault, and rewinding the conversation. Each
// belongs to the agent it was opened for: what it sends goes to that folder, and it closes when
// that agent goes away (another folder, a restart, a new launch, its exit).
import { errorLine } from './blocks.js';
import { sendTo } from './bridge.js';
import { focusInput } from './composer.js';
import { $, button, el } from './dom.js';
import { list, state, str } from './state.js';
import { T } from './texts.js';

const FOCUS_DELAY_MS = 30;

// What lies behind an open dialog: neither the keyboard, the pointer nor a screen reader reaches it.
const BEHIND = ['side', 'main', 'dropzone'];

const focusable = (dialog) =>
  [...dialog.querySelectorAll('button, input, select, textarea, [tabindex]:not([tabindex="-1"])')].filter(
    (node) => !node.disabled && node.getClientRects().length > 0,
  );

// Tab and Shift+Tab go round inside the dialog.
function keepTab(e, dialog) {
  const all = focusable(dialog);
  if (all.length === 0) {
    e.preventDefault();
    return;
  }
  const first = all[0];
  const last = all[all.length - 1];
  const at = document.activeElement;
  if (e.shiftKey && (at === first || !dialog.contains(at) || at === dialog)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (at === last || !dialog.contains(at) || at === dialog)) {
    e.preventDefault();
    first.focus();
  }
}

let dialogCount = 0;

/**
 * A dialog on a dark veil, named by its heading and described by its paragraph. It closes on a
 * click on the veil beside it, on Escape inside it, or through close(); until then the focus
 * stays inside. Closing gives the focus to the composer, or, where there is none on screen, back
 * to where it was before.
 */
function modal(heading, paragraph, className, onClose = () => {}) {
  dialogCount += 1;
  const head = el('h2', null, heading);
  head.id = `dialog${dialogCount}h`;
  const text = el('p', null, paragraph);
  text.id = `dialog${dialogCount}p`;
  const dialog = el('div', `dialog ${className}`, head, text);
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-labelledby', head.id);
  dialog.setAttribute('aria-describedby', text.id);
  dialog.tabIndex = -1;
  const veil = el('div', 'veil', dialog);
  const before = document.activeElement;
  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    veil.remove();
    if (document.querySelector('.veil') === null) for (const id of BEHIND) $(id).inert = false;
    onClose();
    focusInput();
    if (document.activeElement === document.body && before instanceof HTMLElement && before.isConnected) before.focus();
  };
  veil.addEventListener('click', (e) => {
    if (e.target === veil) close();
  });
  veil.addEventListener('keydown', (e) => {
    if (e.key === 'Tab') keepTab(e, dialog);
    if (e.key !== 'Escape') return;
    e.preventDefault();
    close();
  });
  for (const id of BEHIND) $(id).inert = true;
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
  input.setAttribute('aria-label', T.vaultPassword);
  // A screen reader may stop listening to what lies outside a modal dialog: the agent's answer
  // to the password is said from inside it.
  const error = el('div', 'verr');
  error.setAttribute('aria-live', 'polite');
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
