// The header bar: folder, context meter, cost, model, reasoning level, the web, browser and vault
// pills and the mode buttons, all drawn from the agent's last "settings". The controls only ask
// the agent; what they show changes when the agent answers with "settings" or "model". Beside
// them, what the agent may change, as its launch reported it.
import { toldNote } from './blocks.js';
import { sendQuietly } from './bridge.js';
import { openVault } from './dialogs.js';
import { $, el } from './dom.js';
import { folderName } from './folders.js';
import { list, record, state, str } from './state.js';
import { T } from './texts.js';

const model = $('model');
const reasoning = $('reasoning');
const web = $('web');
const browser = $('browser');
const vault = $('vault');
const limit = $('limit');
const modeButtons = () => $('modes').querySelectorAll('button[data-m]');

// "$" and the amount, four decimals below 0.1 and two from there; nothing for a non-number.
export function money(amount) {
  if (typeof amount !== 'number' || !Number.isFinite(amount)) return '';
  return `$${amount.toFixed(amount < 0.1 ? 4 : 2)}`;
}

const isPresent = (value) => value !== undefined && value !== null;

// The web view's own digit grouping. One formatter for all: making one is slow, and a replayed log
// can hold thousands of "settings".
const grouped = new Intl.NumberFormat();

function shown(value) {
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

function drawMeter(context) {
  const used = typeof context.used === 'number' ? context.used : 0;
  const max = typeof context.max === 'number' ? context.max : null;
  const percent = max !== null && max !== 0 ? Math.max(0, Math.min(100, Math.round((used / max) * 100))) : 0;
  $('meterBar').style.width = `${percent}%`;
  let title = T.context + grouped.format(used);
  if (max !== null) title += ` / ${grouped.format(max)} (${percent}%)`;
  const meter = $('meter');
  meter.title = title;
  meter.setAttribute('aria-label', T.contextLabel);
  meter.setAttribute('aria-valuenow', String(percent));
  meter.setAttribute('aria-valuetext', title);
}

export function showFolderTitle(path) {
  $('fname').textContent = path === null ? '' : folderName(path);
  $('fpath').textContent = path ?? '';
}

// The model list comes with "ready"; "settings" and "model" only choose from it.
export function setModels(models, selected) {
  model.replaceChildren(
    ...list(models).map((entry) => {
      const option = el('option', null, str(entry?.name));
      option.value = str(entry?.id);
      return option;
    }),
  );
  showModel(selected);
}

// The model the agent last said it uses; the select shows it until the agent says otherwise.
let agentModel = '';

export function showModel(id) {
  if (typeof id !== 'string') return;
  agentModel = id;
  model.value = id;
}

// A pill's marking, for the eye and for assistive technology alike.
function showOn(pill, on) {
  pill.classList.toggle('on', on);
  pill.setAttribute('aria-pressed', String(on));
}

export function drawHeader() {
  const settings = record(state.settings);
  for (const button of modeButtons()) {
    const on = button.dataset.m === settings.mode;
    button.classList.toggle('on', on);
    button.setAttribute('aria-pressed', String(on));
    button.title = T.modes[button.dataset.m];
  }
  showModel(settings.model);

  const levels = list(settings.levels).filter((level) => typeof level === 'string');
  reasoning.hidden = levels.length < 2;
  if (!reasoning.hidden) {
    reasoning.replaceChildren(
      ...levels.map((level) => {
        const option = el('option', null, T.thinking + level);
        option.value = level;
        return option;
      }),
    );
    reasoning.value = str(settings.reasoning);
  }

  showOn(web, Boolean(settings.web));
  web.title = T.webTitle;
  showOn(browser, Boolean(settings.browser));
  drawConfinement();
  const vaultOpen = isPresent(settings.vault);
  showOn(vault, vaultOpen);
  vault.textContent = vaultOpen ? `${T.vaultOpen} (${shown(settings.vault)})` : T.vault;
  // Locked, the pill asks for the password in a dialog; open, it locks at once.
  if (vaultOpen) vault.removeAttribute('aria-haspopup');
  else vault.setAttribute('aria-haspopup', 'dialog');

  drawMeter(record(settings.context));
  const cost = $('cost');
  cost.textContent = money(isPresent(settings.cost_usd) ? settings.cost_usd : 0);
  cost.title = T.costTitle;
  $('bal').textContent = typeof settings.balance_usd === 'number' ? T.credit + money(settings.balance_usd) : '';

  const goal = str(settings.goal);
  const goalBar = $('goalBar');
  goalBar.hidden = goal === '';
  goalBar.textContent = goal === '' ? '' : T.goal + goal + (settings.goal_paused === true ? T.paused : '');
}

// An agent kept inside its folder has no display or session bus, so no browser it drives can open.
const browserKept = () => state.confinement?.confined === true;

export function drawConfinement() {
  const shown = state.confinement;
  limit.hidden = shown === null;
  if (shown !== null) {
    limit.classList.toggle('wide', !shown.confined);
    limit.textContent = shown.confined ? T.confined : T.unconfined;
    limit.title = shown.confined
      ? [T.confinedTitle, ...shown.writable, ...(shown.x11Closed ? [] : [T.displayOpen])].join('\n')
      : T.unconfinedTitle;
    // What the tooltip says is read with the pill: no pointer is needed to learn it.
    limit.setAttribute('aria-label', `${limit.textContent}. ${limit.title.replaceAll('\n', ' ')}`);
  }
  // Not the disabled property: a disabled control shows no tooltip in every engine and cannot be
  // reached by keyboard, and the tooltip is what says why.
  if (browserKept()) browser.setAttribute('aria-disabled', 'true');
  else browser.removeAttribute('aria-disabled');
  browser.title = browserKept() ? T.browserKept : T.browserTitle;
}

export function installHeaderControls() {
  // A choice is a request: the selects go back to what the agent uses until it answers with
  // "model" or "settings", so a refused choice is never shown as taken.
  model.addEventListener('change', () => {
    sendQuietly({ type: 'model', id: model.value });
    model.value = agentModel;
  });
  reasoning.addEventListener('change', () => {
    sendQuietly({ type: 'set', key: 'reasoning', value: reasoning.value });
    reasoning.value = str(record(state.settings).reasoning);
  });
  web.addEventListener('click', () => sendQuietly({ type: 'set', key: 'web', value: !state.settings.web }));
  browser.addEventListener('click', () => {
    if (!browserKept()) sendQuietly({ type: 'set', key: 'browser', value: !state.settings.browser });
  });
  vault.addEventListener('click', () => {
    if (isPresent(state.settings.vault)) sendQuietly({ type: 'vault.lock' });
    else openVault();
  });
  for (const button of modeButtons()) {
    button.addEventListener('click', () => {
      const mode = button.dataset.m;
      // The warning goes in first, whether or not the agent then agrees to switch.
      if (mode === 'auto' && state.settings.mode !== 'auto') toldNote(T.autoWarn);
      sendQuietly({ type: 'mode', mode });
    });
  }
}
