// Small builders for the page's elements. Text always goes in as text nodes: what an agent sends
// is never parsed as markup.
export const $ = (id) => document.getElementById(id);

// el('div', 'a b', child, 'text', ...): strings become text nodes, null and false are skipped.
export function el(tag, className, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child);
  }
  return node;
}

export function button(className, label, onClick, title) {
  const node = el('button', className, label);
  node.type = 'button';
  if (title) node.title = title;
  if (onClick) node.addEventListener('click', onClick);
  return node;
}
