// The pictures attached to the question, and how files become pictures.
export const MAX_PICTURES = 8;
export const MAX_FILE_BYTES = 15 * 1024 * 1024; // 15728640: larger files are refused unread

// What the desktop keeps of a question's pictures; a picture it would drop is refused here, so
// that nothing the user attached goes missing without a word. The limits apply to the data URL,
// which is ASCII (Base64), so its length is its size in bytes. A 15 MiB file is larger than that
// once encoded.
export const PICTURE_PREFIX = 'data:image/';
export const MAX_PICTURE_BYTES = 20000000; // a picture must stay below it
export const MAX_PICTURES_BYTES = 60000000; // so must all of them together

// An ordered list of pictures. Each entry is an object of its own, so a submit can take away
// exactly the entries it sent, even when the same picture was attached again in the meantime.
// `onChange` runs after every change; `onNote(key)` names the message to show ('full',
// 'tooBig', or '' to empty the note).
export function createPictureList({ onChange, onNote }) {
  let entries = [];
  const total = () => entries.reduce((sum, entry) => sum + entry.url.length, 0);
  return {
    // The data URLs, in order.
    get items() {
      return entries.map((entry) => entry.url);
    },
    // The entries as they are now, for remove().
    get entries() {
      return entries.slice();
    },
    add(dataUrl) {
      // What reads as no picture at all (an empty file reads as "data:") is skipped like a file
      // that is not a picture.
      if (typeof dataUrl !== 'string' || !dataUrl.startsWith(PICTURE_PREFIX)) return false;
      if (dataUrl.length >= MAX_PICTURE_BYTES) {
        onNote('tooBig');
        return false;
      }
      if (entries.length >= MAX_PICTURES) {
        onNote('full');
        return false;
      }
      if (total() + dataUrl.length >= MAX_PICTURES_BYTES) {
        onNote('tooBig');
        return false;
      }
      entries.push({ url: dataUrl });
      onNote('');
      onChange();
      return true;
    },
    removeAt(index) {
      entries.splice(index, 1);
      onChange();
    },
    // Takes away these entries (from `entries`), wherever they are now; others stay.
    remove(gone) {
      entries = entries.filter((entry) => !gone.includes(entry));
      onChange();
    },
  };
}

export function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

// Files from the picker, a paste or a drop, one after the other, so pictures keep their order.
// The limits of the list are checked as each reading completes. Files that are not pictures are
// skipped without a word.
export async function acceptFiles(files, list, { onNote, read = readAsDataUrl }) {
  for (const file of Array.from(files ?? [])) {
    if (!String(file.type).startsWith('image/')) continue;
    if (file.size > MAX_FILE_BYTES) {
      onNote('tooBig');
      continue;
    }
    let dataUrl;
    try {
      dataUrl = await read(file);
    } catch {
      continue; // an unreadable file is skipped like any other that cannot be a picture
    }
    list.add(dataUrl);
  }
}
