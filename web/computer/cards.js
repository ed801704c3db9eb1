// Approval and question cards in the feed. A card stays active until the agent says the matter
// is "answered" (here or anywhere else); until then every click sends again.
import { announceNow } from './announce.js';
import { sendQuietly } from './bridge.js';
import { button, el } from './dom.js';
import { append, whenDropped } from './feed.js';
import { offerFocus } from './focus.js';
import { markdown, plainText } from './markdown.js';
import { diffView, outputBlock } from './output.js';
import { list, state, str } from './state.js';
import { T } from './texts.js';

let cardCount = 0;

/**
 * A card is a group named by its heading and described by what it asks (`subject`, which reads
 * as `spoken`): what a screen reader says on entering it, and at once when the card arrives,
 * since the agent waits for the answer.
 */
function card(heading, subject, spoken, ...content) {
  const row = el('div', 'cardrow');
  const head = el('div', 'cardh', heading);
  cardCount += 1;
  head.id = `card${cardCount}h`;
  subject.id = `card${cardCount}s`;
  const node = el('div', 'card', head, subject, ...content, row);
  node.setAttribute('role', 'group');
  node.setAttribute('aria-labelledby', head.id);
  node.setAttribute('aria-describedby', subject.id);
  const arrival = /[?!.:]$/.test(heading) ? `${heading} ${spoken}` : `${heading}: ${spoken}`;
  return { node, row, outcome: null, arrival };
}

// The placeholder is the field's name too: it says what goes in.
function input(className, placeholder) {
  const node = el('input', className);
  node.type = 'text';
  node.placeholder = placeholder;
  node.setAttribute('aria-label', placeholder);
  node.spellcheck = false;
  return node;
}

// Enter in an input, unless an input method is still composing.
function onEnter(node, action) {
  node.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    action();
  });
}

function keep(id, entry) {
  state.cards.set(id, entry);
  append(entry.node);
  announceNow(entry.arrival);
  whenDropped(entry.node, () => {
    if (state.cards.get(id) === entry) state.cards.delete(id);
  });
}

// A card already on screen stays the one that answers for its id: a second one would leave the
// first with buttons that no "answered" ever closes.
const shown = (id) => state.cards.has(id);

export function approvalCard(msg) {
  const { id } = msg;
  if (shown(id)) return;
  const detail = str(msg.detail);
  const yesNo = msg.yes_no === true;
  let content = null;
  if (detail !== '') content = msg.diff === true ? diffView(detail) : outputBlock(detail);
  const title = str(msg.title);
  const entry = card(T.allow, el('div', 'ctitle', title), title, content);
  const reason = yesNo ? null : input('reason', T.reason);
  const decide = (decision) => {
    entry.outcome = decision === 'no' ? T.declined : T.allowed;
    sendQuietly({ type: 'approval', id, decision, feedback: decision === 'no' && reason ? reason.value : '' });
  };
  const yes = button('primary', T.yes, () => decide('yes'));
  entry.row.append(yes);
  if (!yesNo) entry.row.append(button('', T.always, () => decide('always')));
  entry.row.append(button('no', T.no, () => decide('no')));
  if (reason) {
    onEnter(reason, () => decide('no'));
    entry.row.append(reason);
  }
  keep(id, entry);
  if (!state.replay) offerFocus(yes);
}

export function questionCard(msg) {
  const { id } = msg;
  if (shown(id)) return;
  const question = str(msg.question);
  const entry = card(T.question, markdown('md', question), plainText(question));
  for (const option of list(msg.options)) {
    if (typeof option === 'string') entry.row.append(button('', option, () => sendQuietly({ type: 'answer', id, text: option })));
  }
  const answer = input('answer', T.yourAnswer);
  const reply = () => {
    const text = answer.value.trim();
    if (text !== '') sendQuietly({ type: 'answer', id, text });
  };
  onEnter(answer, reply);
  entry.row.append(answer, button('primary', T.answer, reply));
  keep(id, entry);
  if (!state.replay) offerFocus(answer);
}

// The agent has its answer: the card keeps what it asked and, when the answer was given here,
// what it was.
export function finishCard(id) {
  const entry = state.cards.get(id);
  if (!entry || entry.node.classList.contains('done')) return;
  entry.node.classList.add('done');
  entry.row.remove();
  if (entry.outcome !== null) entry.node.append(el('div', 'note', entry.outcome));
}
