// A notice about the composer's files: a note in the feed while the conversation is on screen,
// else the hint line, the only place left where it can be read.
import { note } from './blocks.js';
import { setHint } from './composer.js';
import { $ } from './dom.js';
import { state } from './state.js';

export function notice(text) {
  if (state.ready !== null && !$('chat').hidden) note(text);
  else setHint(text);
}
