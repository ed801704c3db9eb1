// The capture overlay: shows the photograph of one monitor, lets the user drag regions over it
// and ends the session. The desktop cuts and encodes; the page only sends fractions of its size.
// A fresh page is loaded for every session, so the state starts over with each one.
import { hasBridge, invoke } from '../shared/bridge.js';
import { WHOLE_SCREEN, fractions, isClick, normalise, place } from './geometry.js';
import { ENGLISH, GERMAN, hintFor, prefersGerman } from './texts.js';

const $ = (id) => document.getElementById(id);
const bg = $('bg');
const dim = $('dim');
const sel = $('sel');
const marks = $('marks');
const hint = $('hint');
const done = $('done');

const texts = prefersGerman(navigator.language) ? GERMAN : ENGLISH;

let dragStart = null; // {x, y} while a drag runs
let regionCount = 0; // as last answered by the desktop
let busy = false; // a region is being cut; no new drag and no finishing meanwhile
let ended = false; // done or cancel was sent: the window is closing and nothing may change

function applyTexts() {
  document.documentElement.lang = texts === GERMAN ? 'de' : 'en';
  hint.textContent = hintFor(0, texts);
  done.textContent = texts.done;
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

async function cutRegion(rect) {
  busy = true;
  let count;
  try {
    count = await invoke('capture_finish', fractions(rect, window.innerWidth, window.innerHeight));
  } catch {
    // Refused (too small, say): the page stays as it was and shows no message.
    if (ended) return;
    busy = false;
    restoreDim();
    return;
  }
  if (ended) return;
  busy = false;
  // At the limit the desktop keeps answering with the same count and takes nothing more.
  if (count > regionCount) addMark(rect, count);
  regionCount = count;
  hint.textContent = hintFor(regionCount, texts);
  done.hidden = regionCount <= 0;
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

function onKeyDown(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    if (!ended) end('capture_cancel');
  } else if (e.key === 'Enter') {
    e.preventDefault(); // a focused Done button would otherwise finish a second time
    finish();
  }
}

function start() {
  applyTexts();
  if (!hasBridge()) return;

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
