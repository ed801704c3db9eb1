// The conversation script: which phrases in a prompt make the demo agent do what, and the
// words it answers with. Nothing here touches files or the protocol.

// A path to write or delete must contain a dot or a slash, so that "write a poem" stays a chat.
const PATH_LIKE = /[./]/;

function cleanPath(token) {
  return token.replace(/[,;:!?]+$/, '').replace(/^["'`]+|["'`]+$/g, '').replace(/\.$/, '');
}

function findWrite(text) {
  const match = /\b(?:write(?:\s+(?:to|file))?|create\s+(?:a\s+)?file)\s+(\S+)/i.exec(text);
  if (!match) return null;
  let token = match[1];
  let rest = text.slice(match.index + match[0].length);
  if (token.endsWith(':')) {
    // "write notes.txt: text" — the colon starts the content
    token = token.slice(0, -1);
    rest = `:${rest}`;
  }
  const path = cleanPath(token);
  if (!PATH_LIKE.test(path) || path === '.' || path === '..') return null;
  const given = /^(?:\s+with\s+|\s*:\s*)([\s\S]+)$/i.exec(rest);
  let content = given ? given[1] : 'Written by the demo agent.\n';
  if (!content.endsWith('\n')) content += '\n';
  return { path, content };
}

function findDelete(text) {
  const match = /\bdelete\s+(?:file\s+)?(\S+)/i.exec(text);
  if (!match) return null;
  const path = cleanPath(match[1]);
  return PATH_LIKE.test(path) && path !== '.' && path !== '..' ? { path } : null;
}

// What a prompt asks for. `candidates` are the words that might name a file to read.
export function readPrompt(text) {
  const write = findWrite(text);
  const remove = write ? null : findDelete(text);
  return {
    write,
    remove,
    ask: /\bask me\b/i.test(text),
    plan: /\bplan\b/i.test(text),
    secret: /\bsecrets?\b/i.test(text),
    fail: /\bsimulate error\b/i.test(text),
    retry: /\bsimulate retry\b/i.test(text),
    candidates: text.split(/\s+/).map(cleanPath).filter((word) => PATH_LIKE.test(word) && word.length > 1),
  };
}

export const QUESTION = {
  question: 'How much detail do you want in the answer?',
  options: ['Just the summary', 'Walk me through it', 'Surprise me'],
};

export function reasoningFor(text, intent) {
  const steps = [`The request is “${shorten(text, 60)}”. `];
  steps.push('A look at the folder comes first, so the answer is about the real files. ');
  if (intent.write) steps.push(`Then a change to ${intent.write.path}, shown as a diff before it is made. `);
  if (intent.remove) steps.push(`Deleting ${intent.remove.path} needs a yes first. `);
  if (intent.ask) steps.push('One question to the user will settle how to answer. ');
  steps.push('Then a short reply.');
  return steps;
}

export function planFor(intent) {
  const items = ['Read the request', 'Look at the folder'];
  if (intent.ask) items.push('Ask how to answer');
  if (intent.secret) items.push('Open the vault');
  if (intent.write) items.push(`Write ${intent.write.path}`);
  if (intent.remove) items.push(`Delete ${intent.remove.path}`);
  items.push('Answer');
  return items;
}

export function shorten(text, max) {
  const flat = text.replace(/\s+/g, ' ').trim();
  return flat.length > max ? `${flat.slice(0, max - 1)}…` : flat;
}

// The end of a reply, cut at a word, for the desktop's "finished" notification.
export function lastWords(text, max = 80) {
  const flat = text.replace(/\s+/g, ' ').trim();
  if (flat.length <= max) return flat;
  const tail = flat.slice(-max);
  const space = tail.indexOf(' ');
  return `…${space === -1 ? tail : tail.slice(space + 1)}`;
}

// Splits a reply into the growing prefixes sent as "delta" messages, a few words at a time.
export function growingPrefixes(text, wordsPerStep = 3) {
  const parts = text.match(/\S+\s*/g) ?? [];
  const prefixes = [];
  let sofar = text.slice(0, text.length - text.trimStart().length);
  for (let i = 0; i < parts.length; i += wordsPerStep) {
    sofar += parts.slice(i, i + wordsPerStep).join('');
    prefixes.push(sofar);
  }
  return prefixes;
}
