// The small markdown subset of replies, info blocks and questions: code fences, headings of
// level 1 to 3, flat lists, paragraphs, and inline code, bold and italic. Everything else (links,
// HTML, single asterisks) stays plain text, and all text enters the DOM as text nodes.
import { copyButton } from './copy.js';
import { el } from './dom.js';

const FENCE = /^[ \t]*```/;
const HEADING = /^(#{1,3})[ \t]+(.*\S.*)$/;
const ITEM = /^[ \t]*(?:[-*]|\d+\.)[ \t]+(.*\S.*)$/;
const DIGIT_FIRST = /^[ \t]*\d/;
const BLANK = /^[ \t]*$/;

/**
 * Reads the text top-down into blocks:
 *   { kind: 'p', lines }, { kind: 'h', level, text }, { kind: 'ol' | 'ul', items }, { kind: 'code', code }.
 * Each block also gets `key`, which is equal for equal blocks, so a redraw can keep them.
 */
export function parseBlocks(text) {
  const lines = String(text).split(/\r?\n/);
  const blocks = [];
  let para = null;
  let items = null;
  const writePara = () => {
    if (para) blocks.push({ kind: 'p', lines: para, key: `p\n${para.join('\n')}` });
    para = null;
  };
  const closeList = () => {
    if (items) items.block.key = `${items.block.kind}\n${items.block.items.join('\n')}`;
    items = null;
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (FENCE.test(line)) {
      writePara();
      closeList();
      const code = [];
      for (i += 1; i < lines.length && !FENCE.test(lines[i]); i++) code.push(lines[i]);
      const joined = code.join('\n');
      blocks.push({ kind: 'code', code: joined, key: `code\n${joined}` });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      writePara();
      closeList();
      const level = heading[1].length;
      blocks.push({ kind: 'h', level, text: heading[2], key: `h${level}\n${heading[2]}` });
      continue;
    }
    const item = ITEM.exec(line);
    if (item) {
      writePara();
      if (!items) {
        const block = { kind: DIGIT_FIRST.test(line) ? 'ol' : 'ul', items: [], key: '' };
        blocks.push(block);
        items = { block };
      }
      items.block.items.push(item[1]);
      continue;
    }
    if (BLANK.test(line)) {
      writePara();
      closeList();
      continue;
    }
    closeList();
    (para ??= []).push(line);
  }
  writePara();
  closeList();
  return blocks;
}

const CODE_SPAN = /`([^`\n]+)`/y;
const BOLD_SPAN = /\*\*([^*\n]+)\*\*/y;
const ITALIC_SPAN = /_([^_\n]+)_/y;
const MARK_START = /[`*_]/g;
const SPANS = [
  [CODE_SPAN, 'code'],
  [BOLD_SPAN, 'strong'],
  [ITALIC_SPAN, 'em'],
];

// Appends `text` to `parent` with its inline marks, left to right; marks do not nest.
export function appendInline(parent, text) {
  let plainFrom = 0;
  MARK_START.lastIndex = 0;
  let found;
  while ((found = MARK_START.exec(text)) !== null) {
    const at = found.index;
    for (const [pattern, tag] of SPANS) {
      pattern.lastIndex = at;
      const span = pattern.exec(text);
      if (!span) continue;
      if (at > plainFrom) parent.append(text.slice(plainFrom, at));
      parent.append(el(tag, null, span[1]));
      plainFrom = pattern.lastIndex;
      MARK_START.lastIndex = plainFrom;
      break;
    }
  }
  if (plainFrom < text.length) parent.append(text.slice(plainFrom));
}

function renderBlock(block) {
  switch (block.kind) {
    case 'code':
      return el('div', 'codeblock', el('pre', 'out', block.code), copyButton(block.code));
    case 'h': {
      const node = el(`h${block.level}`, 'mdh');
      appendInline(node, block.text);
      return node;
    }
    case 'ol':
    case 'ul': {
      const node = el(block.kind);
      for (const item of block.items) {
        const li = el('li');
        appendInline(li, item);
        node.append(li);
      }
      return node;
    }
    default: {
      const node = el('p');
      block.lines.forEach((line, i) => {
        if (i > 0) node.append(el('br'));
        appendInline(node, line);
      });
      return node;
    }
  }
}

// What is drawn in each container: [{ key, node }] in order.
const drawn = new WeakMap();

/**
 * Draws `text` into `container`. A streamed reply is redrawn with the whole text many times, so
 * the blocks that are the same as last time keep their nodes and only the rest is drawn anew.
 */
export function renderMarkdown(container, text) {
  const blocks = parseBlocks(text);
  const before = drawn.get(container) ?? [];
  let same = 0;
  while (same < blocks.length && same < before.length && before[same].key === blocks[same].key) same++;
  for (let i = same; i < before.length; i++) before[i].node.remove();
  const after = before.slice(0, same);
  for (let i = same; i < blocks.length; i++) {
    const node = renderBlock(blocks[i]);
    container.append(node);
    after.push({ key: blocks[i].key, node });
  }
  drawn.set(container, after);
}

export function markdown(className, text) {
  const node = el('div', className);
  renderMarkdown(node, text);
  return node;
}

// The text as a screen reader should hear it: without the marks, a line for each line, heading
// and list item.
export function plainText(text) {
  const inline = (line) => {
    const node = el('span');
    appendInline(node, line);
    return node.textContent;
  };
  const lines = (block) => {
    if (block.kind === 'code') return [block.code];
    if (block.kind === 'h') return [inline(block.text)];
    return (block.kind === 'p' ? block.lines : block.items).map(inline);
  };
  return parseBlocks(text).flatMap(lines).join('\n');
}
