// The side bar's conversation list, shown while the current folder's agent is ready.
import { sendQuietly } from './bridge.js';
import { $, button, el } from './dom.js';
import { state, str } from './state.js';
import { T, isGerman } from './texts.js';

const row = $('hChatsRow');
const chats = $('chats');

// Day and month, two digits each; nothing for a date that does not parse.
export function shortDate(text) {
  if (typeof text !== 'string') return '';
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString(isGerman() ? 'de-DE' : 'en-GB', { day: '2-digit', month: '2-digit' });
}

export function drawChats() {
  const shown = state.ready !== null;
  row.hidden = !shown;
  chats.hidden = !shown;
  if (!shown) {
    chats.replaceChildren();
    return;
  }
  chats.replaceChildren(
    ...state.sessions.map((session) => {
      const id = session?.id;
      const item = button(id === state.current ? 'chat current' : 'chat', null, () => {
        if (!state.busy) sendQuietly({ type: 'resume', id });
      });
      const date = shortDate(session?.updated_at);
      // The pause between title and date that the eye gets from the gap: read together they
      // would run into one word.
      const pause = date === '' ? null : el('span', 'sr', ', ');
      item.append(el('span', 'title', str(session?.title) || T.untitled), pause, el('span', 'date', date));
      if (id === state.current) item.setAttribute('aria-current', 'true');
      const row = el('div', null, item);
      row.setAttribute('role', 'listitem');
      return row;
    }),
  );
}
