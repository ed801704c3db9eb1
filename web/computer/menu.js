// The header's More menu: the agent's fixed commands, the folder's limit, and restarting or
// stopping the agent.
import { actions } from './actions.js';
import { sendQuietly } from './bridge.js';
import { $, button, el } from './dom.js';
import { state } from './state.js';
import { T } from './texts.js';

const menu = $('menu');
const more = $('more');

const ENTRIES = [
  '/diff', '/undo', '/redo', '/rewind', '-',
  '/review', '/compact', '/export', '/fork', '-',
  '/status', '/mcp', '/skills', '/routines', '/help', '-',
  'limit', 'restart', 'stopagent',
];

// The running launch knows best; before its "started" has said, the folder's stored choice.
function confinedNow() {
  if (state.confinement !== null) return state.confinement.confined;
  return state.folders.find((entry) => entry.path === state.folder)?.confined ?? true;
}

// `confined`: the folder's limit as the menu showed it when it opened, so the entry does what it said.
function choose(entry, confined) {
  closeMenu({ refocus: true });
  if (entry === 'limit') actions.setConfined(state.folder, !confined);
  else if (entry === 'restart') actions.openFolder(state.folder, true);
  else if (entry === 'stopagent') actions.stopAgent();
  else sendQuietly({ type: 'command', text: entry });
}

function item(label, onChoose) {
  const node = button('item', label, onChoose);
  node.setAttribute('role', 'menuitem');
  // One tab stop for the whole menu: the arrows move between the entries.
  node.tabIndex = -1;
  return node;
}

function separator() {
  const node = el('div', 'sep');
  node.setAttribute('role', 'separator');
  return node;
}

function build() {
  const confined = confinedNow();
  const label = (entry) => (entry === 'limit' ? T.menu[confined ? 'unconfine' : 'confine'] : T.menu[entry]);
  menu.replaceChildren(...ENTRIES.map((entry) => (entry === '-' ? separator() : item(label(entry), () => choose(entry, confined)))));
}

const items = () => [...menu.querySelectorAll('[role="menuitem"]')];

function focusItem(index) {
  const all = items();
  all[(index + all.length) % all.length]?.focus();
}

// `which`: the entry that takes the focus, 0 for the first and -1 for the last.
function openMenu(which = 0) {
  build();
  // Right under the header, however many lines a narrow window gave it.
  const top = $('head').offsetHeight;
  menu.style.top = `${top}px`;
  menu.style.maxHeight = `calc(100% - ${top + 12}px)`;
  menu.hidden = false;
  more.setAttribute('aria-expanded', 'true');
  focusItem(which);
}

// `refocus`: the focus goes back to the menu's button, as after Escape or a choice.
export function closeMenu({ refocus = false } = {}) {
  if (menu.hidden) return;
  const hadFocus = menu.contains(document.activeElement);
  menu.hidden = true;
  more.setAttribute('aria-expanded', 'false');
  if (refocus && hadFocus) more.focus();
}

function onMenuKey(e) {
  const all = items();
  const at = all.indexOf(document.activeElement);
  if (e.key === 'ArrowDown') focusItem(at + 1);
  else if (e.key === 'ArrowUp') focusItem(at < 0 ? -1 : at - 1);
  else if (e.key === 'Home') focusItem(0);
  else if (e.key === 'End') focusItem(-1);
  else if (e.key === 'Escape') closeMenu({ refocus: true });
  else if (e.key === 'Tab') {
    // Tab leaves the menu the way it would leave its button.
    closeMenu({ refocus: true });
    return;
  } else return;
  e.preventDefault();
}

export function installMenu() {
  more.addEventListener('click', (e) => {
    // The page closes the menu on any click; this one must not reach that handler.
    e.stopPropagation();
    if (menu.hidden) openMenu();
    else closeMenu({ refocus: true });
  });
  more.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    openMenu(e.key === 'ArrowDown' ? 0 : -1);
  });
  menu.addEventListener('click', (e) => e.stopPropagation());
  menu.addEventListener('keydown', onMenuKey);
  // The page may move the focus by itself (a card that arrives): the menu does not stay open
  // behind it, with keys that no longer reach it.
  menu.addEventListener('focusout', (e) => {
    const to = e.relatedTarget;
    if (to instanceof Node && !menu.contains(to) && to !== more) closeMenu();
  });
  document.addEventListener('click', () => closeMenu());
}
