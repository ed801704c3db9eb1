// Everything the page knows, in one record. Nothing survives a reload: the folder list, the
// agents and their logs live on the native side, and the page rebuilds from them.
export const state = {
  folders: [], // { path, running, busy, waiting, confined } as computer_state last reported them
  folder: null, // path of the current folder
  confinement: null, // what the current launch's "started" said of its limit: see confinementOf
  ready: null, // the last "ready" of the current folder's agent while it is signed in
  busy: false, // a turn or a terminal command runs
  settings: {}, // the last "settings"
  sessions: [], // { id, title, updated_at }
  current: null, // id of the conversation on screen
  commands: [], // { name, description }
  presets: {}, // preset name -> description
  live: null, // the reply block being streamed
  think: null, // the reasoning box of the current reply
  steps: new Map(), // tool-step id -> step block
  lastStep: null,
  shells: new Map(), // terminal-command id -> step block
  cards: new Map(), // approval or question id -> card
  images: [], // attached pictures: { name, dataUrl }
  docs: [], // attached text files: { name, text }
  shell: false, // terminal mode
  shellOnce: false, // terminal mode ends after one send
  replay: false, // a folder's log is being replayed
  pop: null,
  popSel: 0,
  fileTimer: null,
  vaultClose: null,
  vaultErr: null,
};

// The text of a field that should be text; anything else from an agent counts as absent.
export const str = (value) => (typeof value === 'string' ? value : '');

export const list = (value) => (Array.isArray(value) ? value : []);

export const record = (value) => (value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {});

/**
 * The limit a launch runs under, from its "started" message: { confined: false } for an agent
 * that may change anything the user can, { confined: true, writable, x11Closed } for one kept
 * inside its folder, and null when the message says nothing the page understands.
 */
export function confinementOf(value) {
  if (value === null) return { confined: false };
  if (value === undefined || typeof value !== 'object' || Array.isArray(value)) return null;
  // Only an explicit yes closes the display: anything else is told to the user as open.
  return { confined: true, writable: list(value.writable).filter((path) => typeof path === 'string'), x11Closed: value.x11_closed === true };
}
