// Output blocks and diff views: the monospace boxes that replies, steps, diff blocks and cards
// all show command output and changes in.
import { el } from './dom.js';
import { str } from './state.js';

// An output block: monospace, lines kept, scrolling.
export const outputBlock = (text) => el('pre', 'out', text);

const DIFF_HEADER = /^(?:diff --git|\+\+\+|---)/;

function diffLineClass(line) {
  if (DIFF_HEADER.test(line)) return 'dh';
  if (line.startsWith('+')) return 'add';
  if (line.startsWith('-')) return 'del';
  if (line.startsWith('@@')) return 'hunk';
  return '';
}

export function diffView(text) {
  const view = el('div', 'out diff');
  for (const line of str(text).split('\n')) view.append(el('div', diffLineClass(line), line === '' ? ' ' : line));
  return view;
}

export const hasHunks = (text) => /^@@/m.test(str(text));
