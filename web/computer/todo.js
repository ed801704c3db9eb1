// The to-do list above the composer, redrawn whole from each "todo".
import { $, el } from './dom.js';
import { list, str } from './state.js';

const todo = $('todo');

const MARKS = new Map([
  ['done', ['done', '\u2713 ']],
  ['active', ['active', '\u203a ']],
]);
const OTHER = ['open', '\u25cb '];

export function drawTodo(items) {
  const entries = list(items);
  todo.replaceChildren(
    ...entries.map((item) => {
      const [className, mark] = MARKS.get(item?.state) ?? OTHER;
      return el('div', className, mark + str(item?.text));
    }),
  );
  todo.hidden = entries.length === 0;
}

export function hideTodo() {
  todo.replaceChildren();
  todo.hidden = true;
}
