// The scrolling feed: where blocks are appended, and how it keeps its end in view.
//
// Growing blocks (a streamed reply, reasoning, command output) do not touch the DOM for every
// message. They mark themselves dirty and are written once per animation frame, so a reply that
// arrives as hundreds of deltas, each with the whole text, costs one redraw a frame. During a
// replay nothing is measured at all: the feed is scrolled to its end once the replay is over.
import { $ } from './dom.js';
import { state } from './state.js';

const feed = $('feed');
const items = $('items');

// Someone who scrolled up further than this is reading and is not pulled down.
const END_GAP = 80;

const dirty = new Set(); // blocks with a sync() that writes their state to the DOM
const innerEnds = new Set(); // scrolling boxes inside blocks that follow their own end
let frame = 0;

const atEnd = () => feed.scrollHeight - feed.scrollTop - feed.clientHeight < END_GAP;

export function scrollToEnd() {
  feed.scrollTop = feed.scrollHeight;
}

function writeDirty() {
  for (const block of dirty) {
    block.sync();
    if (block.scrollBox) innerEnds.add(block.scrollBox);
  }
  dirty.clear();
}

function scrollInnerBoxes() {
  for (const box of innerEnds) box.scrollTop = box.scrollHeight;
  innerEnds.clear();
}

// Writes what is pending now rather than at the next frame.
export function flush() {
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
  if (state.replay) {
    writeDirty();
    return;
  }
  if (dirty.size === 0 && innerEnds.size === 0) return;
  const follow = atEnd();
  writeDirty();
  scrollInnerBoxes();
  if (follow) scrollToEnd();
}

// A block's state changed; its sync() runs before the next frame is drawn.
export function touch(block) {
  dirty.add(block);
  if (!state.replay && !frame) frame = requestAnimationFrame(flush);
}

// Changes a block that is already in the feed, keeping the end in view when it was.
export function change(apply) {
  flush();
  if (state.replay) {
    apply();
    return;
  }
  const follow = atEnd();
  apply();
  if (follow) scrollToEnd();
}

export function append(node) {
  change(() => items.append(node));
  return node;
}

// Appends without looking at the scroll position; the caller scrolls when it is done.
export function appendQuietly(node) {
  items.append(node);
  return node;
}

// After a replay: everything written, every box and the feed at their ends.
export function settle() {
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
  writeDirty();
  scrollToEnd();
  scrollInnerBoxes();
}

export function clearItems() {
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
  dirty.clear();
  innerEnds.clear();
  items.replaceChildren();
}
