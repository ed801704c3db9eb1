// What a screen reader is told as it happens. The feed is no live region: a streamed reply would
// be read again at every redraw. What has arrived whole goes through one of two regions instead:
// replies, error lines and notices politely, after whatever is being read; approvals and
// questions at once, since the agent waits for them. A replayed log is the past, not news: none
// of it is said.
import { $, el } from './dom.js';
import { state } from './state.js';

const polite = $('livePolite');
const assertive = $('liveAssertive');

// Lines that have been on screen for two frames: by then assistive technology has been told of
// them, and they may go.
const told = new WeakSet();

// Each announcement is a new child, which is what assistive technology reports as an addition.
// Older lines go when the next one comes, so that a reader who browses the page meets the last
// words, not a transcript of the session; never before they were told, or they would be lost.
function say(region, text) {
  if (state.replay || typeof text !== 'string' || text.trim() === '') return;
  for (const line of [...region.children]) if (told.has(line)) line.remove();
  const line = el('p', null, text);
  region.append(line);
  requestAnimationFrame(() => requestAnimationFrame(() => told.add(line)));
}

export const announce = (text) => say(polite, text);

export const announceNow = (text) => say(assertive, text);
