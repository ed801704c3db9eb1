// The page's two string tables. The German placeholder has a blank before the ellipsis; the
// English one has none. `question` names the text box for a screen reader, which keeps saying
// it once the placeholder has gone.
export const GERMAN = Object.freeze({
  ph: 'Fragen Sie Ambrisa …',
  send: 'Senden',
  shot: 'Bildschirm',
  more: 'Weiterer Screenshot',
  pick: 'Bilder',
  keys: 'Enter senden, Esc schließen',
  tooBig: 'Bild zu groß (max. 15 MB)',
  remove: 'Bild entfernen',
  full: 'Höchstens 8 Bilder',
  question: 'Ihre Frage',
});

export const ENGLISH = Object.freeze({
  ph: 'Ask Ambrisa…',
  send: 'Send',
  shot: 'Screen',
  more: 'Another screenshot',
  pick: 'Pictures',
  keys: 'Enter to send, Esc to close',
  tooBig: 'Picture too large (max 15 MB)',
  remove: 'Remove picture',
  full: 'At most 8 pictures',
  question: 'Your question',
});

// German of any region: "de", "de-AT", "DE-ch"; not "dev" or "en-DE".
export function prefersGerman(language) {
  return /^de\b/i.test(String(language ?? ''));
}

// The key hint: the shortcut, a middle dot between two blanks on each side, the keys text.
export function keyHint(shortcut, texts) {
  return `${shortcut}  \u00b7  ${texts.keys}`;
}
