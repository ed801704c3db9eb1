// Which phrases trigger which behaviour, and the text helpers the turn relies on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { growingPrefixes, lastWords, readPrompt } from '../script.mjs';

test('prompts map to the documented triggers', async (t) => {
  const cases = [
    ['write notes.txt', { write: { path: 'notes.txt', content: 'Written by the demo agent.\n' } }],
    ['Please write docs/a.md with # Title', { write: { path: 'docs/a.md', content: '# Title\n' } }],
    ['write to "out.txt": two words', { write: { path: 'out.txt', content: 'two words\n' } }],
    ['create file src/x.js with let x = 1;', { write: { path: 'src/x.js', content: 'let x = 1;\n' } }],
    ['write notes.txt.', { write: { path: 'notes.txt', content: 'Written by the demo agent.\n' } }],
    ['write a poem about the sea', { write: null }],
    ['rewrite everything', { write: null }],
    ['delete old.log', { remove: { path: 'old.log' } }],
    ['delete everything', { remove: null }],
    ['ask me first', { ask: true }],
    ['mask me', { ask: false }],
    ['make a plan', { plan: true }],
    ['explain the planet', { plan: false }],
    ['what are the secrets?', { secret: true }],
    ['simulate error', { fail: true }],
    ['simulate retry', { retry: true }],
    ['read README.md, please', { candidates: ['README.md'] }],
  ];
  for (const [prompt, expected] of cases) {
    await t.test(prompt, () => {
      const intent = readPrompt(prompt);
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(intent[key], value, key);
    });
  }
});

test('growing prefixes end with the whole text and each extends the one before', () => {
  for (const text of ['one', 'a b c d e f g', '  leading and trailing  ', 'line one\nline two\n']) {
    const prefixes = growingPrefixes(text);
    assert.equal(prefixes.at(-1), text);
    for (let i = 1; i < prefixes.length; i++) {
      assert.ok(prefixes[i].startsWith(prefixes[i - 1]) && prefixes[i].length > prefixes[i - 1].length);
    }
  }
  assert.deepEqual(growingPrefixes(''), []);
});

test('last words cut at a word boundary', () => {
  assert.equal(lastWords('short reply'), 'short reply');
  const long = `${'word '.repeat(40)}the very end.`;
  const last = lastWords(long, 30);
  assert.ok(last.startsWith('…') && last.length <= 31, last);
  const tail = last.slice(1);
  assert.ok(long.endsWith(tail), 'is the end of the reply');
  assert.equal(long[long.length - tail.length - 1], ' ', 'starts on a whole word');
});
