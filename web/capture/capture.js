// The capture overlay: shows the photograph of one monitor, lets the user drag regions over it
// (or draw them with the keys) and ends the session. The desktop cuts and encodes; the page only
// sends fractions of its size. A fresh page is loaded for every session, so the state starts over with each one.
import { hasBridge, invoke } from '../shared/bridge.js';
import { WHOLE_SCREEN, fractions, isClick, normalise, place } from './geometry.js';
import { centre, drawingKey } from './keyboard.js';
import { ENGLISH, GERMAN, hintFor, prefersGerman } from './texts.js';

const $ = (id) => document.getElementById(id);
const surface = $('surface');
const bg = $('bg');
const dim = $('dim');
const sel = $('sel');
const cross = $('cross');
const marks = $('marks');
const hint = $('hint');
const done = $('done');

const texts = prefersGerman(navigator.language) ? GERMAN : ENGLISH;

let dragStart = null; // {x, y} while a drag runs
let regionCount = 0; // as last answered by the desktop
let busy = false; // a region is being cut; no new drag and no finishing meanwhile
let ended = false; // done or cancel was sent: the window is closing and nothing may change
// The keyboard's crosshair and fixed corner ({point, anchor}), from the first key on: the window
// takes its final size only after the page has loaded, so its centre is not known before.
let keys = null;

function applyTexts() {
  document.documentElement.lang = texts === GERMAN ? 'de' : 'en';
  hint.textContent = hintFor(0, texts);
  done.textContent = texts.done;
  surface.setAttribute('aria-label', texts.surface);
  $('keys').textContent = texts.keys;
}

// The hint is a live region: it is only written when its text changes, so that a screen reader
// says each count once.
function setHint(text) {
  if (hint.textContent !== text) hint.textContent = text;
}

const pointAt = (e) => ({ x: e.clientX, y: e.clientY });
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

function end(command) {
  ended = true;
  invoke(command).catch(() => {}); // the desktop closes the window either way
}

// Without a region the photograph is dimmed, so the first drag stands out.
function restoreDim() {
  if (regionCount === 0) dim.hidden = false;
}

function addMark(rect, number) {
  const mark = document.createElement('div');
  mark.className = 'part';
  place(mark, rect);
  const badge = document.createElement('span');
  badge.textContent = String(number);
  mark.append(badge);
  marks.append(mark);
}

// Resolves true once the desktop has answered for the region, false when it refused it.
async function cutRegion(rect) {
  busy = true;
  let count;
  try {
    count = await invoke('capture_finish', fractions(rect, window.innerWidth, window.innerHeight));
  } catch {
    // Refused (too small, say): the page stays as it was and shows no message.
    if (ended) return false;
    busy = false;
    restoreDim();
    return false;
  }
  if (ended) return false;
  busy = false;
  // At the limit the desktop keeps answering with the same count and takes nothing more.
  if (count > regionCount) addMark(rect, count);
  regionCount = count;
  setHint(hintFor(regionCount, texts));
  done.hidden = regionCount <= 0;
  return true;
}

async function finish() {
  if (busy || ended) return;
  if (regionCount > 0) {
    end('capture_done');
    return;
  }
  busy = true;
  try {
    await invoke('capture_finish', WHOLE_SCREEN);
  } catch {
    if (!ended) end('capture_cancel');
    return;
  }
  if (!ended) end('capture_done');
}

function onPointerDown(e) {
  if (e.button !== 0 || busy || ended || done.contains(e.target)) return;
  // The mouse takes over from a rectangle the keys were drawing.
  if (keys) keys = { ...keys, anchor: null };
  cross.hidden = true;
  dragStart = pointAt(e);
  dim.hidden = true;
  place(sel, normalise(dragStart, dragStart));
  sel.hidden = false;
}

function onPointerMove(e) {
  if (dragStart) place(sel, normalise(dragStart, pointAt(e)));
}

function onPointerUp(e) {
  if (!dragStart) return;
  const rect = normalise(dragStart, pointAt(e));
  dragStart = null;
  sel.hidden = true;
  if (isClick(rect)) {
    restoreDim();
    finish();
  } else {
    cutRegion(rect);
  }
}

// Draws the keyboard's crosshair and, while a corner is fixed, its rectangle as a drag's.
function showKeys() {
  cross.style.left = `${keys.point.x}px`;
  cross.style.top = `${keys.point.y}px`;
  cross.hidden = false;
  if (keys.anchor) {
    dim.hidden = true;
    place(sel, normalise(keys.anchor, keys.point));
  }
  sel.hidden = !keys.anchor;
}

function onKeyDown(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    if (!ended) end('capture_cancel');
    return;
  }
  // Space on the Done button presses it.
  if (ended || (e.key === ' ' && done.contains(e.target))) return;
  if (dragStart) {
    // While the mouse drags the keys draw nothing; Enter finishes as always.
    if (e.key === 'Enter') {
      e.preventDefault(); // a focused Done button would otherwise finish a second time
      finish();
    }
    return;
  }
  keys ??= { point: centre(window.innerWidth, window.innerHeight), anchor: null };
  const step = drawingKey(keys, e, window.innerWidth, window.innerHeight);
  if (!step) return;
  e.preventDefault(); // for Enter, also keeps a focused Done button from finishing a second time
  // While a region is being cut no other is cut and the session does not end, as for the mouse.
  if (busy && (step.cut || step.finish)) return;
  keys = step.state;
  if (!step.finish) showKeys();
  if (step.cut) {
    sel.hidden = true;
    cutRegion(step.cut).then((taken) => {
      if (taken && step.finish) finish();
    });
  } else if (step.finish) {
    sel.hidden = true;
    restoreDim();
    finish();
  }
}

function start() {
  applyTexts();
  if (!hasBridge()) return;
  // The photograph is one widget: with the focus on it a screen reader passes the keys through.
  surface.focus();

  document.addEventListener('pointerdown', onPointerDown);
  document.addEventListener('pointermove', onPointerMove);
  document.addEventListener('pointerup', onPointerUp);
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    if (!ended) end('capture_cancel');
  });
  done.addEventListener('click', (e) => {
    e.stopPropagation();
    finish();
  });

  invoke('capture_image').then(
    async (dataUrl) => {
      if (ended) return;
      bg.src = dataUrl;
      await bg.decode().catch(() => {});
      // The window shows its own copy of the photograph until this page has drawn it: once a
      // frame with the photograph has gone out, the page may take its place.
      await nextFrame();
      await nextFrame();
      if (!ended) invoke('capture_shown').catch(() => {});
    },
    () => {
      if (!ended) end('capture_cancel');
    },
  );
}

start();
