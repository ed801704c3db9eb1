// A notice about the composer's files: a note in the feed while the conversation is on screen,
// the hint line while the composer shows without it, else a line on the screen in its place.
import { announce } from './announce.js';
import { errorLine, note } from './blocks.js';
import { setHint } from './composer.js';
import { $ } from './dom.js';
import { screenNote } from './screens.js';
import { state } from './state.js';

export function notice(text) {
  announce(text);
  if ($('chat').hidden) screenNote(text);
  else if (state.ready !== null) note(text);
  else setHint(text);
}

// A refused request of the user's: an error line in the feed, or a line on the screen in its place.
export function failure(text) {
  if (!$('chat').hidden) {
    errorLine(text);
    return;
  }
  announce(text);
  screenNote(text);
}
