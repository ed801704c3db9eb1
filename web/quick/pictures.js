// The pictures attached to the question, and how files become pictures.
export const MAX_PICTURES = 8;
export const MAX_FILE_BYTES = 15 * 1024 * 1024; // 15728640: larger files are refused

// An ordered list of data URLs. `onChange` runs after every change; `onNote(key)` names the
// message to show ('full', or '' to empty the note).
export function createPictureList({ onChange, onNote }) {
  let items = [];
  return {
    get items() {
      return items.slice();
    },
    add(dataUrl) {
      if (items.length >= MAX_PICTURES) {
        onNote('full');
        return false;
      }
      items.push(dataUrl);
      onNote('');
      onChange();
      return true;
    },
    removeAt(index) {
      items.splice(index, 1);
      onChange();
    },
    clear() {
      items = [];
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
// The limit of eight is checked as each reading completes. Files that are not pictures are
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
