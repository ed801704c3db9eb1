// The page's two string tables. The markup carries shorter German defaults; these replace them.
// `surface` names the photograph for a screen reader and `keys` tells how to cut without a mouse.
export const GERMAN = Object.freeze({
  start: 'Bereich aufziehen, auch mehrere nacheinander. Klick nimmt den ganzen Bildschirm, Esc bricht ab.',
  one: ' Bereich',
  many: ' Bereiche',
  more: '. Weitere aufziehen oder Enter.',
  full: 'Höchstens 8 Bereiche. Enter übernimmt sie.',
  done: 'Fertig',
  surface: 'Bildschirmaufnahme',
  keys: 'Pfeiltasten bewegen ein Fadenkreuz, mit Alt um ein Pixel. Leertaste setzt eine Ecke, eine zweite Leertaste übernimmt den Bereich.',
});

export const ENGLISH = Object.freeze({
  start: "Drag over the part you mean, several one after another. A click takes the whole screen, Esc cancels.",
  one: ' part',
  many: ' parts',
  more: '. Drag more or press Enter.',
  full: 'At most 8 parts. Enter takes them.',
  done: 'Done',
  surface: 'Screen capture',
  keys: 'Arrow keys move a crosshair, with Alt by one pixel. Space fixes a corner, a second Space takes the part.',
});

// The desktop takes no more regions than this; it keeps answering with this count.
export const MAX_REGIONS = 8;

// German of any region: "de", "de-AT", "DE-ch"; not "dev" or "en-DE".
export function prefersGerman(language) {
  return /^de\b/i.test(String(language ?? ''));
}

// The hint once `count` regions have been accepted.
export function hintFor(count, texts) {
  if (count <= 0) return texts.start;
  if (count >= MAX_REGIONS) return texts.full;
  return `${count}${count === 1 ? texts.one : texts.many}${texts.more}`;
}
