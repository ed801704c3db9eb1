// The scrolling feed: where blocks are appended, and how it keeps its end in view.
//
// Growing blocks (a streamed reply, reasoning, command output) do not touch the DOM for every
// message. They mark themselves dirty and are written with the next animation frame, but no
// sooner than DRAW_GAP after the last write, so a reply that arrives as hundreds of deltas, each
// with the whole text, costs a few redraws a second.
//
// A replayed log can hold thousands of blocks, and laying all of them out at once takes WebKit
// far longer than the replay itself. So a replay builds its blocks in a fragment outside the
// page; when it is over, only the end that fills the view goes into the feed, and older blocks
// follow a chunk at a time as the reader scrolls up. Nothing is measured during a replay.
import { $ } from './dom.js';
import { state } from './state.js';

const feed = $('feed');
const items = $('items');

// Someone who scrolled up further than this is reading and is not pulled down.
const END_GAP = 80;
// Blocks moved from the held-back history into the feed at a time.
const CHUNK = 40;
// A long live conversation would make every layout slower. When the feed holds more blocks than
// this while following its end, the oldest go back to the held-back history down to the second
// number; scrolling up brings them again.
const LIVE_MOST = 400;
const LIVE_KEPT = 200;
// The desktop keeps the last 3000 messages of an agent; the feed keeps no more blocks than that,
// held back and shown together.
const MOST_BLOCKS = 3000;

// Every redraw of a long streamed reply leaves the web process a little larger for good: in an
// hour's run with replies of 20 kB streamed twice a minute, it grew about 3 MiB a minute with a
// redraw every frame and a third of that with one every 150 ms.
const DRAW_GAP = 150;

const dirty = new Set(); // blocks with a sync() that writes their state to the DOM
const innerEnds = new Set(); // scrolling boxes inside blocks that follow their own end
const waiting = new Set(); // such boxes of held-back blocks
const older = document.createDocumentFragment(); // blocks not in the feed yet, oldest first
const forgetters = new Map(); // block -> what lets go of it once the feed has dropped it
let frame = 0;
let gapTimer = 0;
let lastWrite = -Infinity; // performance.now() of the last write of dirty blocks

const atEnd = () => feed.scrollHeight - feed.scrollTop - feed.clientHeight < END_GAP;

function scrollToEnd() {
  feed.scrollTop = feed.scrollHeight;
}

function writeDirty() {
  if (dirty.size > 0) lastWrite = performance.now();
  for (const block of dirty) {
    block.sync();
    if (block.scrollBox) innerEnds.add(block.scrollBox);
  }
  dirty.clear();
}

// A box can only scroll once it is in the feed; the others wait for their turn.
function scrollInnerBoxes() {
  for (const box of innerEnds) {
    if (box.isConnected) box.scrollTop = box.scrollHeight;
    else waiting.add(box);
  }
  innerEnds.clear();
}

// Moves the newest held-back blocks to the top of the feed, keeping what is on screen in place.
function showOlder() {
  const moved = [];
  for (let node = older.lastChild; node && moved.length < CHUNK; node = node.previousSibling) moved.push(node);
  const fromEnd = feed.scrollHeight - feed.scrollTop;
  items.prepend(...moved.reverse());
  feed.scrollTop = feed.scrollHeight - fromEnd;
  for (const box of waiting) {
    if (!box.isConnected) continue;
    box.scrollTop = box.scrollHeight;
    waiting.delete(box);
  }
}

// Keeps about a screen of blocks above the view while there are held-back ones.
function fillAbove() {
  while (older.lastChild && feed.scrollTop < feed.clientHeight) showOlder();
}

// Writes what is pending now rather than at the next frame.
export function flush() {
  if (frame) cancelAnimationFrame(frame);
  if (gapTimer) clearTimeout(gapTimer);
  frame = 0;
  gapTimer = 0;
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

// A block's state changed; its sync() runs before the next frame is drawn, or the first frame
// after DRAW_GAP has passed since the last write.
export function touch(block) {
  dirty.add(block);
  if (state.replay || frame || gapTimer) return;
  const wait = lastWrite + DRAW_GAP - performance.now();
  if (wait <= 0) {
    frame = requestAnimationFrame(flush);
    return;
  }
  gapTimer = setTimeout(() => {
    gapTimer = 0;
    frame = requestAnimationFrame(flush);
  }, wait);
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

// Boxes that showed their end must show it again when their block comes back.
const SCROLLED_TO_END = '.think, .step.terminal .out';

function drop(node) {
  if (node.matches?.(SCROLLED_TO_END)) waiting.delete(node);
  for (const box of node.querySelectorAll?.(SCROLLED_TO_END) ?? []) waiting.delete(box);
  node.remove();
  forgetters.get(node)?.();
  forgetters.delete(node);
}

/**
 * Calls `forget` when the feed drops `block` for good to stay within its bound, so that what is
 * kept by id elsewhere (steps, terminal commands, cards) goes with it. Clearing the feed calls
 * nothing: whoever clears it forgets everything at once.
 */
export function whenDropped(block, forget) {
  forgetters.set(block, forget);
}

// Forgets the oldest blocks beyond what the feed keeps: held-back ones first, then, for a reader
// scrolled up while the conversation goes on, the oldest ones shown, with the view kept in place.
function dropOldest() {
  let extra = older.childNodes.length + items.childNodes.length - MOST_BLOCKS;
  for (; extra > 0 && older.firstChild; extra--) drop(older.firstChild);
  if (extra <= 0) return;
  const fromEnd = feed.scrollHeight - feed.scrollTop;
  for (; extra > 0 && items.firstChild; extra--) drop(items.firstChild);
  feed.scrollTop = feed.scrollHeight - fromEnd;
}

function holdBackOldest() {
  const moving = [];
  for (let node = items.firstChild; node && items.childNodes.length - moving.length > LIVE_KEPT; node = node.nextSibling) moving.push(node);
  for (const node of moving) {
    if (node.matches?.(SCROLLED_TO_END)) waiting.add(node);
    for (const box of node.querySelectorAll?.(SCROLLED_TO_END) ?? []) waiting.add(box);
  }
  older.append(...moving);
  dropOldest();
}

export function append(node) {
  flush();
  if (state.replay) {
    older.append(node);
    return node;
  }
  const follow = atEnd();
  items.append(node);
  if (follow && items.childNodes.length > LIVE_MOST) holdBackOldest();
  else dropOldest();
  if (follow) scrollToEnd();
  return node;
}

// Appends a block of a conversation's past: it waits with the held-back blocks until
// showEnd() or the reader's scrolling brings it into the feed.
export function appendPast(node) {
  older.append(node);
  return node;
}

// Before a replay: what the feed shows now is older than anything the replay adds.
export function holdBack() {
  older.append(...items.childNodes);
}

// After a replay or a conversation's past: everything written, the end of the feed in view
// with a screen above it.
export function showEnd() {
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
  dropOldest();
  writeDirty();
  scrollInnerBoxes();
  scrollToEnd();
  fillAbove();
  scrollToEnd();
}

export function clearItems() {
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
  dirty.clear();
  innerEnds.clear();
  waiting.clear();
  forgetters.clear();
  items.replaceChildren();
  older.replaceChildren();
}

feed.addEventListener('scroll', fillAbove, { passive: true });
// A feed that was hidden at the end of a replay gets its blocks when it is shown.
new ResizeObserver(fillAbove).observe(feed);
