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
  closeMenu();
  if (entry === 'limit') actions.setConfined(state.folder, !confined);
  else if (entry === 'restart') actions.openFolder(state.folder, true);
  else if (entry === 'stopagent') actions.stopAgent();
  else sendQuietly({ type: 'command', text: entry });
}

function build() {
  const confined = confinedNow();
  const label = (entry) => (entry === 'limit' ? T.menu[confined ? 'unconfine' : 'confine'] : T.menu[entry]);
  menu.replaceChildren(
    ...ENTRIES.map((entry) => (entry === '-' ? el('div', 'sep') : button('item', label(entry), () => choose(entry, confined)))),
  );
}

export function closeMenu() {
  menu.hidden = true;
}

export function installMenu() {
  more.addEventListener('click', (e) => {
    // The page closes the menu on any click; this one must not reach that handler.
    e.stopPropagation();
    if (menu.hidden) {
      build();
      // Right under the header, however many lines a narrow window gave it.
      const top = $('head').offsetHeight;
      menu.style.top = `${top}px`;
      menu.style.maxHeight = `calc(100% - ${top + 12}px)`;
    }
    menu.hidden = !menu.hidden;
  });
  menu.addEventListener('click', (e) => e.stopPropagation());
  document.addEventListener('click', closeMenu);
}
