import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { agentLog, openComputer, pagesInChromium } from './harness.mjs';

const A = '/home/ada/alpha';
// The feed's least gap between two redraws of a growing block, as the page defines it.
const DRAW_GAP = Number(readFileSync(new URL('../../web/computer/feed.js', import.meta.url), 'utf8').match(/^const DRAW_GAP = (\d+);/m)[1]);
const READY = {
  type: 'ready',
  sessions: [{ id: 's1', title: 'Earlier', updated_at: '2024-03-05T10:00:00Z' }],
  commands: [],
  presets: {},
  models: [{ id: 'm1', name: 'Model One' }, { id: 'm2', name: 'Model Two' }],
  model: 'm2',
  email: 'ada@example.com',
  mode: 'forge',
};

const amb = (page, messages) => page.evaluate(([list, f]) => list.forEach((m) => window.__amb(m, f)), [messages, A]);
const sent = (page) => page.evaluate(() => window.__calls.filter((c) => c.command === 'computer_send').map((c) => c.args.msg));
const classes = (page, selector = '#items > *') => page.$$eval(selector, (list) => list.map((e) => e.className));
// Resolves after the feed's least gap between redraws and two more frames, so coalesced redraws
// are on screen: the page's own timer for them was set earlier and for no longer than that gap.
const frames = (page) => page.evaluate((gap) => new Promise((r) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(r)), gap + 10)), DRAW_GAP);

// Replaces the clipboard with a recorder; `works` false makes it refuse.
// (The test pages are not served from a secure origin, so the browser offers no clipboard.)
function fakeClipboard(works) {
  window.__copied = [];
  const writeText = (text) => {
    if (!works) return Promise.reject(new Error('denied'));
    window.__copied.push(text);
    return Promise.resolve();
  };
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
}

describe('workspace page conversation view in chromium', () => {
  const pages = pagesInChromium();

  // A page whose current folder's agent is signed in, showing the welcome panel.
  async function ready({ locale = 'en-US', german = false, log = null } = {}) {
    const answers = {
      computer_state: { value: { german, platform: 'linux', folders: [{ path: A, running: true, busy: false, waiting: false }], log: [] } },
      computer_start: { value: log === null },
      computer_send: { value: null },
    };
    if (log) answers[`computer_state:${A}`] = { value: { german, platform: 'linux', folders: [], log } };
    const agent = log ? {} : { computer_start: [{ type: 'started', folder: A }, READY] };
    const page = await openComputer(pages, { locale, answers, agent });
    await page.waitForSelector(log ? '#chat:not([hidden])' : '.welcome');
    return page;
  }

  test('the welcome panel: folder, mode, chips that fill the input, the feature tiles', async () => {
    const page = await ready();
    assert.equal(await page.textContent('.welcome h2'), 'alpha');
    assert.equal(await page.textContent('.welcome p'), 'Forge: asks before edits and commands');
    assert.deepEqual(await page.$$eval('.welcome .chips button', (b) => b.map((x) => x.textContent)), [
      'Explain this project to me', 'Find and fix bugs', 'Write tests for the main parts', '/review', '/init',
    ]);
    assert.equal(await page.locator('.welcome .tile').count(), 6);
    await page.click('.welcome .chips button >> nth=3');
    assert.equal(await page.inputValue('#q'), '/review');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    assert.deepEqual(await sent(page), [], 'a chip sends nothing');

    await amb(page, [{ type: 'settings', mode: 'scout' }, { type: 'reset' }]);
    assert.equal(await page.textContent('.welcome p'), 'Scout: read and plan only');
    for (const type of ['user', 'shell.start', 'info']) {
      await amb(page, [{ type: 'reset' }, { type, id: 'x', text: 'hi', command: 'ls' }]);
      assert.equal(await page.locator('.welcome').count(), 0, `${type} removes the welcome panel`);
    }
  });

  test('user bubbles: attached files as chips, pictures, the queued look, Edit and copy', async () => {
    const page = await ready();
    await page.evaluate(fakeClipboard, true);
    const files = '[File: notes.txt]\n~~~~\nfirst\n~~~~\n\n[Datei: my plan.md]\n~~~~\n\n~~~~\n\n';
    await amb(page, [
      { type: 'user', text: `${files}Please check\nboth`, images: 2 },
      { type: 'user', text: files },
      { type: 'user', text: '[File: x]\nno fence here', queued: true },
    ]);
    const bubbles = await page.$$eval('.user .bubble', (list) => list.map((b) => [...b.childNodes].map((n) => (n.nodeName === '#text' ? n.data : `<${n.nodeName.toLowerCase()}>${n.textContent}`))));
    assert.deepEqual(bubbles, [
      ['<span>\ud83d\udcc4 notes.txt', '<span>\ud83d\udcc4 my plan.md', '<br>', 'Please check\nboth  \ud83d\uddbc\u00d72'],
      ['<span>\ud83d\udcc4 notes.txt', '<span>\ud83d\udcc4 my plan.md', ''],
      ['[File: x]\nno fence here'],
    ]);
    assert.deepEqual(await classes(page, '#items .user'), ['user', 'user', 'user queued']);
    const queued = page.locator('.user.queued');
    assert.equal(await queued.getAttribute('title'), 'for the next step');
    assert.deepEqual(await queued.locator('.bubble').evaluate((b) => [getComputedStyle(b).borderTopStyle, getComputedStyle(b).opacity]), ['dashed', '0.65']);

    // The tools show on hover; Edit and copy take the typed text only.
    const first = page.locator('.user >> nth=0');
    assert.equal(await first.locator('.tools').evaluate((t) => getComputedStyle(t).opacity), '0');
    await first.hover();
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.user .tools')).opacity === '1');
    assert.equal(await first.locator('.tools .link').getAttribute('title'), 'Put the text back into the input');
    await first.locator('.tools .link').click();
    assert.equal(await page.inputValue('#q'), 'Please check\nboth');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    assert.ok(await page.$eval('#q', (q) => q.offsetHeight >= 44 && q.offsetHeight <= 240));
    await first.locator('.tools .copy').click();
    await page.waitForFunction(() => window.__copied.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__copied), ['Please check\nboth']);
  });

  test('a streamed reply: one block redrawn per frame, finished parts kept, the final text with a copy button', async () => {
    const page = await ready();
    await amb(page, [{ type: 'delta', text: 'One' }, { type: 'delta', text: 'One two' }, { type: 'delta', text: 'One two three' }]);
    await frames(page);
    assert.deepEqual(await page.$$eval('.reply', (r) => r.map((x) => x.textContent)), ['One two three']);

    // Hundreds of deltas in a burst: the finished paragraph keeps its node, and the block is
    // redrawn once rather than once a delta.
    const redraw = await page.evaluate(async () => {
      const md = document.querySelector('.reply .md');
      const drawn = async (end) => {
        while (!md.textContent.endsWith(end)) await new Promise((r) => requestAnimationFrame(r));
      };
      window.__amb({ type: 'delta', text: 'First paragraph.\n\nSecond' }, '/home/ada/alpha');
      await drawn('Second');
      const firstNode = md.firstChild;
      let mutations = 0;
      const observer = new MutationObserver((records) => { mutations += records.length; });
      observer.observe(md, { childList: true, subtree: true, characterData: true });
      let text = 'First paragraph.\n\nSecond';
      for (let i = 0; i < 500; i++) {
        text += ` w${i}`;
        window.__amb({ type: 'delta', text }, '/home/ada/alpha');
      }
      await drawn(' w499');
      observer.disconnect();
      return { kept: md.firstChild === firstNode, mutations, last: md.lastChild.textContent.slice(-5) };
    });
    assert.equal(redraw.kept, true, 'the first paragraph was not drawn again');
    assert.ok(redraw.mutations <= 4, `${redraw.mutations} DOM changes for 500 deltas`);
    assert.equal(redraw.last, ' w499');

    // Deltas paced 10 ms apart (as an agent streams): the block is redrawn while they come, but
    // never sooner than the feed's least gap after the last redraw, however late timers run.
    const paced = await page.evaluate(async () => {
      const md = document.querySelector('.reply .md');
      const redraws = [];
      const observer = new MutationObserver(() => redraws.push(performance.now()));
      observer.observe(md, { childList: true, subtree: true, characterData: true });
      let text = 'Paced';
      for (let i = 0; i < 90; i++) {
        text += ` p${i}`;
        window.__amb({ type: 'delta', text }, '/home/ada/alpha');
        await new Promise((r) => setTimeout(r, 10));
      }
      const lastSent = performance.now();
      while (!md.textContent.endsWith(' p89')) await new Promise((r) => requestAnimationFrame(r));
      observer.disconnect();
      return { redraws, whileSending: redraws.filter((t) => t < lastSent).length, last: md.lastChild.textContent.slice(-4) };
    });
    const gaps = paced.redraws.slice(1).map((t, i) => t - paced.redraws[i]);
    // A millisecond for the clock: a timer may fire at the rounded millisecond.
    assert.ok(gaps.every((gap) => gap >= DRAW_GAP - 1), `redraws ${gaps.map(Math.round).join(', ')} ms apart`);
    assert.ok(paced.whileSending >= 1, 'the reply was drawn while it streamed');
    assert.equal(paced.last, ' p89');

    await amb(page, [{ type: 'message', text: 'Final **answer**' }]);
    assert.equal(await page.$eval('.reply .md', (md) => md.innerHTML), '<p>Final <strong>answer</strong></p>');
    assert.equal(await page.locator('.reply > .tools .copy').count(), 1);
    await amb(page, [{ type: 'delta', text: 'Next' }]);
    await frames(page);
    assert.deepEqual(await page.$$eval('.reply', (r) => r.map((x) => x.querySelector('.md').textContent)), ['Final answer', 'Next']);
    assert.equal(await page.locator('.reply >> nth=1 >> .copy').count(), 0, 'no copy button while it streams');
  });

  test('reasoning: one box per reply, closed by a reply, a tool step, a card or the end of a turn', async () => {
    const page = await ready();
    const closers = [
      { type: 'message', text: 'reply' },
      { type: 'tool.start', id: 't', name: 'read' },
      { type: 'approval', id: 'a', title: 'Edit?' },
      { type: 'ask', id: 'q', question: 'Which?' },
      { type: 'turn.completed', status: 'done' },
    ];
    for (const closer of closers) {
      await amb(page, [{ type: 'reset' }, { type: 'reasoning', text: 'a' }, { type: 'reasoning', text: 'b' }, closer, { type: 'reasoning', text: 'c' }]);
      await frames(page);
      assert.deepEqual(await page.$$eval('.think', (t) => t.map((x) => x.textContent)), ['ab', 'c'], closer.type);
    }
  });

  test('reasoning, tool output and terminal output keep only their last characters', async () => {
    const page = await ready();
    const text = (n) => Array.from({ length: n }, (_, i) => String.fromCharCode(65 + (i % 26))).join('');
    const cases = [
      ['.think', 4000, (chunk) => ({ type: 'reasoning', text: chunk }), [], true, '140px'],
      ['.step:not(.terminal) .out', 6000, (chunk) => ({ type: 'tool.output', text: chunk }), [{ type: 'tool.start', name: 'run' }], false, '420px'],
      ['.step.terminal .out', 20000, (chunk) => ({ type: 'shell.output', id: 'sh', text: chunk }), [{ type: 'shell.start', id: 'sh', command: 'make' }], true, '420px'],
    ];
    for (const [selector, kept, message, setup, followsEnd, maxHeight] of cases) {
      const whole = text(kept + 1234);
      const chunks = whole.match(/.{1,700}/gs).map(message);
      await amb(page, [{ type: 'reset' }, ...setup, ...chunks]);
      await frames(page);
      const shown = await page.$eval(selector, (box) => ({ text: box.textContent, gap: box.scrollHeight - box.scrollTop - box.clientHeight, maxHeight: getComputedStyle(box).maxHeight }));
      assert.equal(shown.maxHeight, maxHeight, selector);
      assert.equal(shown.text.length, kept, selector);
      assert.equal(shown.text, whole.slice(-kept), selector);
      if (followsEnd) assert.ok(shown.gap < 2, `${selector} shows its end`);
    }
  });

  test('tool steps: label, output to the step started last, finishing by id, diff detail, the end of a turn', async () => {
    const page = await ready();
    const steps = () => page.$$eval('#items .step', (list) => list.map((s) => ({
      label: s.querySelector('.label').textContent,
      state: s.dataset.state,
      open: s.open,
      summary: s.querySelector('.sum').textContent,
      body: [...s.querySelector('.body').children].map((c) => `${c.className}: ${c.hidden ? '(hidden)' : c.textContent}`),
    })));
    const hint = () => page.textContent('#hint');

    await amb(page, [{ type: 'turn.started', label: 'Thinking' }]);
    assert.equal(await hint(), 'Thinking …');
    await amb(page, [{ type: 'tool.preparing', label: 'edit' }]);
    assert.equal(await hint(), 'Preparing: edit');
    await amb(page, [{ type: 'tool.start', id: 't1', name: 'read_file' }]);
    assert.equal(await hint(), 'Working…');
    await amb(page, [
      { type: 'tool.output', text: 'reading' },
      { type: 'tool.start', id: 't2', name: 'edit', label: 'Edit src/a.js' },
      { type: 'tool.output', text: 'patched' },
      { type: 'tool.end', id: 't1', ok: true, summary: '12 lines', output: 'file text' },
    ]);
    await frames(page);
    assert.deepEqual(await steps(), [
      { label: 'read_file', state: 'ok', open: false, summary: '12 lines', body: ['out: file text'] },
      { label: 'Edit src/a.js', state: 'run', open: true, summary: '', body: ['out: patched'] },
    ]);

    // Without an id the step started last ends; a detail with a hunk line becomes a diff view.
    await amb(page, [{ type: 'tool.end', ok: false, summary: 'refused', detail: 'src/a.js\n@@ -1 +1 @@\n-a\n+b', output: 'why' }]);
    assert.deepEqual((await steps())[1], {
      label: 'Edit src/a.js', state: 'fail', open: false, summary: 'refused', body: ['out diff: src/a.js@@ -1 +1 @@-a+b', 'out: why'],
    });

    // Output after the end does not touch the finished step; a detail without "@@" at a line start draws no diff.
    await amb(page, [
      { type: 'tool.output', text: 'late' },
      { type: 'tool.start', name: 'grep' },
      { type: 'tool.end', ok: true, detail: 'no hunk @@ here' },
      { type: 'tool.output', text: 'late again' },
      { type: 'tool.start', id: 't4', name: 'long' },
      { type: 'tool.start', name: 'also long' },
    ]);
    await frames(page);
    const after = await steps();
    assert.deepEqual(after[1].body, ['out diff: src/a.js@@ -1 +1 @@-a+b', 'out: why']);
    assert.deepEqual(after[2], { label: 'grep', state: 'ok', open: false, summary: '', body: [] });
    assert.deepEqual(after.slice(3).map((s) => s.state), ['run', 'run']);

    // The end of the turn stops every step kept by id from looking busy.
    await amb(page, [{ type: 'turn.completed', status: 'done' }]);
    assert.deepEqual((await steps()).map((s) => s.state), ['ok', 'fail', 'ok', '', 'run']);
    assert.equal(await hint(), 'Enter to send · Shift+Enter new line');
    assert.equal(await page.$eval('.step[data-state="run"] .dot', (d) => getComputedStyle(d).animationDuration), '1s');

    await amb(page, [{ type: 'retry', status: { reason: 'Service busy', attempt: 2, max: 5 } }]);
    assert.equal(await hint(), 'Service busy (2/5)');
    await amb(page, [{ type: 'retry' }]);
    assert.equal(await hint(), 'Working…');
  });

  test('terminal steps stay open, make the agent busy, and keep their output', async () => {
    const page = await ready();
    const composer = () => page.evaluate(() => ({
      stop: !document.getElementById('stop').hidden,
      placeholder: document.getElementById('q').placeholder,
      hint: document.getElementById('hint').textContent,
    }));
    assert.deepEqual(await composer(), {
      stop: false, placeholder: 'What should Ambrisa do?  / for commands, @ for files, ! for terminal', hint: 'Enter to send · Shift+Enter new line',
    });
    await amb(page, [{ type: 'shell.start', id: 'a', command: 'npm test' }, { type: 'shell.output', id: 'a', text: 'PASS 3\n' }]);
    assert.deepEqual(await composer(), { stop: true, placeholder: 'Message for the next step (Ctrl+Enter: now, interrupts)', hint: 'Working…' });
    await amb(page, [
      { type: 'shell.end', id: 'a', ok: false, summary: 'exit 1', output: 'PASS 3\nFAIL 1\n' },
      { type: 'shell.start', id: 'b', command: 'ls' },
      { type: 'shell.output', id: 'b', text: 'a.txt\n' },
      { type: 'shell.output', id: 'nobody', text: 'lost' },
      { type: 'shell.end', id: 'b', ok: true, summary: 'done' },
    ]);
    await frames(page);
    const shown = await page.$$eval('.step.terminal', (list) => list.map((s) => [s.querySelector('.label').textContent, s.dataset.state, s.open, s.querySelector('.sum').textContent, s.querySelector('.body').textContent]));
    assert.deepEqual(shown, [['$ npm test', 'fail', true, 'exit 1', 'PASS 3\nFAIL 1\n'], ['$ ls', 'ok', true, 'done', 'a.txt\n']]);
    assert.equal((await composer()).stop, false);
    assert.match(await page.$eval('.step.terminal', (s) => getComputedStyle(s).borderTopColor), /rgba\(201, 164, 92/);
  });

  test('notes, errors, info and diff blocks', async () => {
    const page = await ready();
    await amb(page, [
      { type: 'substep', label: 'search', summary: '3 hits' },
      { type: 'notice', text: 'Saved.' },
      { type: 'turn.completed', status: 'stopped' },
      { type: 'turn.completed', status: 'failed' },
      { type: 'turn.completed', status: 'done' },
      { type: 'error', text: 'The service failed.' },
      { type: 'vault.error', text: 'Wrong password.' },
      { type: 'rewind.list', items: [] },
      { type: 'info', kind: 'btw', text: 'By the way' },
      { type: 'diff', stat: ' a | 2 +-', untracked: ['new.txt', 'b c.txt'], diff: 'diff --git a/a b/a\n--- a/a\n+++ b/a\n@@ -1,2 +1,2 @@\n-old\n+new\n same\n\n+++x' },
      { type: 'diff', diff: '' },
    ]);
    assert.deepEqual(await page.$$eval('#items > :not(.welcome)', (list) => list.map((b) => `${b.className}: ${b.textContent}`)), [
      'note: \u21b3 search: 3 hits',
      'note: Saved.',
      'note: Stopped.',
      'note: Did not finish.',
      'err: The service failed.',
      'err: Wrong password.',
      'note: Nothing to rewind yet.',
      'info btw: By the way',
      'info:  a | 2 +-New, not in git: new.txt, b c.txtdiff --git a/a b/a--- a/a+++ b/a@@ -1,2 +1,2 @@-old+new same +++x',
      'info:  ', // an empty diff is one empty line, shown as a blank
    ]);
    const lines = await page.$eval('.info .diff', (d) => [...d.children].map((l) => [l.className, l.textContent, getComputedStyle(l).color, getComputedStyle(l).fontWeight]));
    assert.deepEqual(lines.map(([c, t]) => [c, t]), [
      ['dh', 'diff --git a/a b/a'], ['dh', '--- a/a'], ['dh', '+++ b/a'], ['hunk', '@@ -1,2 +1,2 @@'],
      ['del', '-old'], ['add', '+new'], ['', ' same'], ['', ' '], ['dh', '+++x'],
    ]);
    const colour = Object.fromEntries(lines.map(([c, , col, weight]) => [c, [col, weight]]));
    assert.deepEqual(colour.add, ['rgb(143, 191, 138)', '400']);
    assert.deepEqual(colour.del, ['rgb(216, 121, 107)', '400']);
    assert.deepEqual(colour.dh, ['rgb(236, 233, 226)', '700']);
    assert.equal(await page.$eval('.info .diff .hunk', (h) => getComputedStyle(h).opacity), '0.7');
    assert.deepEqual(await page.$$eval('.info', (list) => list.map((i) => getComputedStyle(i).borderLeftColor)), [
      'rgb(137, 132, 124)', 'rgb(201, 164, 92)', 'rgb(201, 164, 92)',
    ]);
  });

  test('the to-do list and the goal line', async () => {
    const page = await ready();
    await amb(page, [
      { type: 'todo', items: [{ state: 'done', text: 'Read' }, { state: 'active', text: 'Edit' }, { state: 'pending', text: 'Test' }, { state: 'constructor', text: 'Odd' }] },
      { type: 'settings', goal: 'Ship 1.0', goal_paused: true },
    ]);
    assert.deepEqual(await page.$$eval('#todo > div', (l) => l.map((d) => [d.className, d.textContent])), [
      ['done', '\u2713 Read'], ['active', '\u203a Edit'], ['open', '\u25cb Test'], ['open', '\u25cb Odd'],
    ]);
    assert.equal(await page.$eval('#todo .done', (d) => getComputedStyle(d).textDecorationLine), 'line-through');
    assert.equal(await page.textContent('#goalBar'), 'Goal: Ship 1.0 (paused)');
    await amb(page, [{ type: 'todo', items: [] }, { type: 'settings', goal: 'Ship' }]);
    assert.equal(await page.isHidden('#todo'), true);
    assert.equal(await page.textContent('#goalBar'), 'Goal: Ship');
    await amb(page, [{ type: 'todo', items: [{ state: 'active', text: 'x' }] }, { type: 'reset' }, { type: 'settings' }]);
    assert.equal(await page.isHidden('#todo'), true, 'a new conversation hides the list');
    assert.equal(await page.isHidden('#goalBar'), true);
  });

  test('a resumed conversation is drawn whole, its draft goes into the input', async () => {
    const page = await ready();
    const messages = Array.from({ length: 40 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', text: `message ${i}` }));
    await amb(page, [{ type: 'resumed', id: 's1', messages, draft: 'go on' }]);
    assert.equal(await page.locator('.welcome').count(), 0);
    assert.equal(await page.inputValue('#q'), 'go on');
    // After a rewind the draft comes back only into an empty input, never over what was typed.
    await page.fill('#q', 'typed meanwhile');
    await amb(page, [{ type: 'resumed', id: 's1', messages, draft: 'go on' }]);
    assert.equal(await page.inputValue('#q'), 'typed meanwhile');
    assert.equal(await page.textContent('.chat.current .title'), 'Earlier');
    assert.ok(await page.$eval('#feed', (f) => f.scrollHeight - f.scrollTop - f.clientHeight < 2));
    assert.equal(await page.$eval('#items', (items) => items.lastElementChild.textContent), 'message 39Copy');
    await scrollToOldest(page);
    assert.deepEqual(await classes(page), messages.map((m) => (m.role === 'user' ? 'user' : 'reply')));
    assert.deepEqual(await page.$$eval('#items .bubble, #items .reply .md', (b) => b.map((x) => x.textContent)), messages.map((m) => m.text));
    assert.equal(await page.locator('.reply .tools .copy').count(), 20);
  });

  test('the feed follows its end unless the user scrolled up more than 80 px', async () => {
    const page = await ready();
    const notes = Array.from({ length: 60 }, (_, i) => ({ type: 'notice', text: `line ${i}` }));
    await amb(page, notes);
    const gap = () => page.$eval('#feed', (f) => f.scrollHeight - f.scrollTop - f.clientHeight);
    assert.ok((await gap()) < 2);

    await page.$eval('#feed', (f) => { f.scrollTop = f.scrollHeight - f.clientHeight - 60; });
    await amb(page, [{ type: 'notice', text: 'near the end' }]);
    assert.ok((await gap()) < 2, '60 px up still counts as the end');

    await page.$eval('#feed', (f) => { f.scrollTop = f.scrollHeight - f.clientHeight - 200; });
    const top = await page.$eval('#feed', (f) => f.scrollTop);
    await amb(page, [{ type: 'notice', text: 'more' }, { type: 'delta', text: 'streaming\n\nlong\n\nreply' }]);
    await frames(page);
    await amb(page, [{ type: 'reasoning', text: 'x\n'.repeat(40) }]);
    await frames(page);
    assert.equal(await page.$eval('#feed', (f) => f.scrollTop), top, 'a reader who scrolled up stays put');
  });

  test('the header from settings, in both languages', async () => {
    const cases = [
      [{}, { meter: '0%', meterTitle: 'Context 0', cost: '$0.0000', bal: '', vault: 'Vault', vaultOn: false, web: false, browser: false, reasoning: null, modes: [] }],
      [
        { context: { used: 50000, max: 200000 }, cost_usd: 0.05, balance_usd: 12.5, vault: 'personal', web: true, levels: ['low', 'high'], reasoning: 'high', mode: 'auto' },
        { meter: '25%', meterTitle: 'Context 50,000 / 200,000 (25%)', cost: '$0.0500', bal: 'Credit $12.50', vault: 'Vault open (personal)', vaultOn: true, web: true, browser: false, reasoning: [['Thinking: low', 'Thinking: high'], 'high'], modes: ['auto'] },
      ],
      [
        { context: { used: 300, max: 200 }, cost_usd: 1.5, browser: 1, levels: ['only'], mode: 'scout', vault: null },
        { meter: '100%', meterTitle: 'Context 300 / 200 (100%)', cost: '$1.50', bal: '', vault: 'Vault', vaultOn: false, web: false, browser: true, reasoning: null, modes: ['scout'] },
      ],
      [
        { context: { used: 1234, max: 0 }, cost_usd: 'free', balance_usd: '3' },
        { meter: '0%', meterTitle: 'Context 1,234 / 0 (0%)', cost: '', bal: '', vault: 'Vault', vaultOn: false, web: false, browser: false, reasoning: null, modes: [] },
      ],
      [{ context: { used: 7 }, cost_usd: 0.1 }, { meter: '0%', meterTitle: 'Context 7', cost: '$0.10', bal: '', vault: 'Vault', vaultOn: false, web: false, browser: false, reasoning: null, modes: [] }],
    ];
    const header = (page) => page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const reasoning = $('reasoning');
      return {
        meter: $('meterBar').style.width,
        meterTitle: $('meter').title,
        cost: $('cost').textContent,
        bal: $('bal').textContent,
        vault: $('vault').textContent,
        vaultOn: $('vault').classList.contains('on'),
        web: $('web').classList.contains('on'),
        browser: $('browser').classList.contains('on'),
        reasoning: reasoning.hidden ? null : [[...reasoning.options].map((o) => o.textContent), reasoning.value],
        modes: [...document.querySelectorAll('#modes button.on')].map((b) => b.dataset.m),
      };
    });
    const page = await ready();
    for (const [settings, expected] of cases) {
      await amb(page, [{ type: 'settings', ...settings }]);
      assert.deepEqual(await header(page), expected, JSON.stringify(settings));
    }
    assert.equal(await page.getAttribute('#cost', 'title'), 'Cost of this session');
    assert.equal(await page.getAttribute('#web', 'title'), 'Web search (small fee per search)');
    assert.equal(await page.getAttribute('#browser', 'title'), 'Ambrisa uses a visible browser on this computer');
    assert.deepEqual(await page.$$eval('#modes button', (b) => b.map((x) => [x.textContent, x.title])), [
      ['Scout', 'Scout: read and plan only'], ['Forge', 'Forge: asks before edits and commands'], ['Auto', 'Auto: edits and runs without asking'],
    ]);
    await amb(page, [{ type: 'settings', mode: 'forge' }]);
    assert.equal(await page.$eval('#modes button.on', (b) => getComputedStyle(b).color), 'rgb(201, 164, 92)');
    await amb(page, [{ type: 'settings', mode: 'auto' }]);
    assert.equal(await page.$eval('#modes button.on', (b) => getComputedStyle(b).color), 'rgb(216, 121, 107)');
    assert.equal(await page.inputValue('#model'), 'm2');
    await amb(page, [{ type: 'model', id: 'm1' }]);
    assert.equal(await page.inputValue('#model'), 'm1');
    await amb(page, [{ type: 'settings', model: 'm2' }]);
    assert.equal(await page.inputValue('#model'), 'm2');

    const german = await ready({ locale: 'de-DE', german: true });
    await amb(german, [
      { type: 'settings', context: { used: 10, max: 100 }, vault: 'x', levels: ['a', 'b'], reasoning: 'b', balance_usd: 0.05, goal: 'G', goal_paused: true },
      { type: 'turn.completed', status: 'stopped' },
      { type: 'turn.completed', status: 'failed' },
      { type: 'diff', untracked: ['n'] },
    ]);
    const shown = await header(german);
    assert.equal(shown.meterTitle, 'Kontext 10 / 100 (10%)');
    assert.equal(shown.vault, 'Tresor offen (x)');
    assert.deepEqual(shown.reasoning, [['Denken: a', 'Denken: b'], 'b']);
    assert.equal(shown.bal, 'Guthaben $0.0500');
    assert.equal(await german.textContent('#goalBar'), 'Ziel: G (pausiert)');
    assert.equal(await german.getAttribute('#cost', 'title'), 'Kosten dieser Sitzung');
    assert.equal(await german.getAttribute('#modes button[data-m="forge"]', 'title'), 'Forge: fragt vor Änderungen und Befehlen');
    assert.deepEqual(await german.$$eval('#items .note', (n) => n.map((x) => x.textContent)), ['Gestoppt.', 'Nicht fertig geworden.', 'Neu, nicht in git: n']);
    assert.equal(await german.textContent('#send'), 'Senden');
    assert.equal(await german.textContent('.welcome p'), 'Forge: fragt vor Änderungen und Befehlen');
  });

  test('header controls ask the agent and change only when it answers', async () => {
    const page = await ready();
    await amb(page, [{ type: 'settings', mode: 'forge', web: true, browser: false, vault: null, levels: ['low', 'high'], reasoning: 'low' }]);
    await page.selectOption('#model', 'm1');
    await page.selectOption('#reasoning', 'high');
    assert.deepEqual(await page.$$eval('#model, #reasoning', (l) => l.map((s) => s.value)), ['m2', 'low'], 'a choice shows once the agent takes it');
    await page.click('#web');
    await page.click('#browser');
    await page.click('#vault'); // locked: unlocking is a dialog of its own, nothing is sent
    await page.waitForSelector('.dialog input:focus');
    await page.keyboard.press('Escape');
    await page.click('#modes button[data-m="scout"]');
    await page.click('#modes button[data-m="auto"]');
    assert.equal(await page.$eval('#web', (w) => w.classList.contains('on')), true, 'a click does not toggle the pill');
    await amb(page, [{ type: 'settings', mode: 'auto', vault: 'work', levels: ['low', 'high'], reasoning: 'high' }, { type: 'model', id: 'm1' }]);
    assert.deepEqual(await page.$$eval('#model, #reasoning', (l) => l.map((s) => s.value)), ['m1', 'high']);
    await page.click('#modes button[data-m="auto"]');
    await page.click('#vault');
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'computer_send').length === 8);
    assert.deepEqual(await sent(page), [
      { type: 'model', id: 'm1' },
      { type: 'set', key: 'reasoning', value: 'high' },
      { type: 'set', key: 'web', value: false },
      { type: 'set', key: 'browser', value: true },
      { type: 'mode', mode: 'scout' },
      { type: 'mode', mode: 'auto' },
      { type: 'mode', mode: 'auto' },
      { type: 'vault.lock' },
    ]);
    assert.deepEqual(await page.$$eval('#items .note', (n) => n.map((x) => x.textContent)), [
      'Auto runs commands without asking. Only use it in folders you trust.',
    ], 'the warning only when switching to Auto from another mode');
  });

  test('copy buttons say Copied for a moment; a refused clipboard changes nothing', async () => {
    for (const works of [true, false]) {
      const page = await ready();
      await page.evaluate(fakeClipboard, works);
      await amb(page, [{ type: 'message', text: 'Run:\n```sh\nnpm test\n```' }]);
      const code = page.locator('.codeblock .copy');
      await page.hover('.codeblock');
      await code.click();
      await page.locator('.reply > .tools .copy').click();
      await page.waitForTimeout(100);
      if (!works) {
        assert.deepEqual(await page.$$eval('.reply .copy', (b) => b.map((x) => x.textContent)), ['Copy', 'Copy']);
        continue;
      }
      assert.deepEqual(await page.evaluate(() => window.__copied), ['npm test', 'Run:\n```sh\nnpm test\n```']);
      assert.deepEqual(await page.$$eval('.reply .copy', (b) => b.map((x) => x.textContent)), ['Copied', 'Copied']);
      await page.waitForFunction(() => [...document.querySelectorAll('.reply .copy')].every((b) => b.textContent === 'Copy'), null, { timeout: 2000 });
    }
  });

  // Scrolls the feed to its top until no held-back block is left; each time, the block that was
  // at the top of the view must stay where it was while older ones come in above it.
  async function scrollToOldest(page) {
    for (let rounds = 0; rounds < 200; rounds++) {
      const step = await page.evaluate(async () => {
        const feed = document.getElementById('feed');
        const items = document.getElementById('items');
        const count = items.children.length;
        const first = items.firstElementChild;
        feed.scrollTop = 0;
        const top = first.getBoundingClientRect().top;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return { count, after: items.children.length, moved: first.getBoundingClientRect().top - top };
      });
      if (step.after === step.count) return;
      assert.ok(Math.abs(step.moved) < 1, `the view jumped by ${step.moved} px when older blocks came in`);
    }
    assert.fail('older blocks kept coming');
  }

  test('a 3000-message log: the end is drawn at once, older blocks follow as the reader scrolls up', async () => {
    const log = agentLog(A, 3000);
    const page = await ready({ log });
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'computer_send'));
    assert.deepEqual(await sent(page), [{ type: 'commands' }]);
    const lastReply = log.filter((m) => m.type === 'message').at(-1).text;
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('#items .reply')].at(-1).querySelector('p').textContent), lastReply.split('\n')[0]);
    assert.ok(await page.$eval('#feed', (f) => f.scrollHeight - f.scrollTop - f.clientHeight < 2), 'the feed shows its end');
    const shown = await page.$eval('#feed', (f) => ({ above: f.scrollTop, screen: f.clientHeight, blocks: document.getElementById('items').children.length }));
    assert.ok(shown.above >= shown.screen, 'a screen of blocks above the view');
    assert.ok(shown.blocks < 200, `${shown.blocks} blocks in the page right after the replay`);

    await scrollToOldest(page);
    const count = (type) => log.filter((m) => m.type === type).length;
    assert.deepEqual(
      await page.evaluate(() => ['.user', '.reply', '.step:not(.terminal)', '.step.terminal'].map((s) => document.querySelectorAll(`#items ${s}`).length)),
      [count('user'), count('message'), count('tool.start'), count('shell.start')],
    );
    const questions = await page.$$eval('#items .user .bubble', (b) => b.map((x) => x.textContent));
    assert.deepEqual(questions, log.filter((m) => m.type === 'user').map((m) => m.text), 'every block in its place');
    assert.ok(await page.$eval('.step.terminal .out', (box) => box.scrollHeight - box.scrollTop - box.clientHeight < 2), 'older output boxes show their end too');
  });

  test('a long live conversation keeps a bounded feed; scrolling up brings the rest back', async () => {
    const page = await ready();
    const lines = Array.from({ length: 100 }, (_, i) => `line ${i}\n`).join('');
    await amb(page, [{ type: 'shell.start', id: 'sh', command: 'make' }, { type: 'shell.output', id: 'sh', text: lines }]);
    await frames(page);
    await amb(page, Array.from({ length: 450 }, (_, i) => ({ type: 'notice', text: `note ${i}` })));
    const blocks = () => page.$$eval('#items > *', (list) => list.map((b) => b.textContent));
    const live = await blocks();
    assert.ok(live.length <= 400, `${live.length} blocks in the page`);
    assert.equal(live.at(-1), 'note 449');
    assert.ok(await page.$eval('#feed', (f) => f.scrollHeight - f.scrollTop - f.clientHeight < 2));
    await scrollToOldest(page);
    const notes = Array.from({ length: 450 }, (_, i) => `note ${i}`);
    assert.deepEqual(await page.$$eval('#items > *', (list) => list.map((b) => b.className)), ['step terminal', ...notes.map(() => 'note')]);
    assert.deepEqual((await blocks()).slice(1), notes);
    assert.ok(await page.$eval('.step.terminal .out', (box) => box.scrollHeight - box.scrollTop - box.clientHeight < 2), 'the output shows its end again');
  });
  // How many elements made by `proto` (e.g. 'HTMLDetailsElement.prototype') that pass `filter` (the
  // source of a function of one element) are still reachable from the page after a full collection.
  async function reachable(page, proto, filter = '() => true') {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const objectGroup = 'probe';
    const { result: prototype } = await cdp.send('Runtime.evaluate', { expression: proto, objectGroup });
    const { objects } = await cdp.send('Runtime.queryObjects', { prototypeObjectId: prototype.objectId, objectGroup });
    const { result } = await cdp.send('Runtime.callFunctionOn', {
      objectId: objects.objectId, functionDeclaration: `function () { return this.filter(${filter}).length; }`, returnByValue: true,
    });
    await cdp.send('Runtime.releaseObjectGroup', { objectGroup });
    await cdp.detach();
    return result.value;
  }

  const notices = (from, count) => Array.from({ length: count }, (_, i) => ({ type: 'notice', text: `note ${from + i}` }));
  async function ambInChunks(page, messages) {
    for (let i = 0; i < messages.length; i += 500) await amb(page, messages.slice(i, i + 500));
  }

  test('a long session keeps at most 3000 blocks, and a cleared feed keeps none of its steps', async () => {
    const page = await ready();
    await ambInChunks(page, notices(0, 3100));
    await scrollToOldest(page);
    const kept = await page.$$eval('#items > *', (list) => list.map((b) => b.textContent));
    assert.equal(kept.length, 3000);
    assert.deepEqual([kept[0], kept.at(-1)], ['note 100', 'note 3099']);

    // Steps still running when the feed is cleared must not stay reachable from the page.
    const liveSteps = () => reachable(page, 'HTMLDetailsElement.prototype');
    await amb(page, [{ type: 'reset' }]);
    await amb(page, Array.from({ length: 5 }, (_, i) => ({ type: 'tool.start', id: `t${i}`, name: 'read' })));
    assert.equal(await liveSteps(), 5);
    await amb(page, [{ type: 'reset' }]);
    assert.equal(await liveSteps(), 0);
  });

  test('steps, terminal commands and cards whose blocks the feed dropped are let go of', async () => {
    const page = await ready();
    await amb(page, [
      ...['t1', 't2', null].flatMap((id) => [
        { type: 'tool.start', id, name: 'read' }, { type: 'tool.output', text: 'x'.repeat(6000) },
      ]),
      { type: 'tool.end', id: 't1', ok: true, output: 'done' },
      ...['s1', 's2'].flatMap((id) => [
        { type: 'shell.start', id, command: 'make' }, { type: 'shell.output', id, text: 'y'.repeat(20000) },
      ]),
      { type: 'approval', id: 'a1', title: 'Write a' },
      { type: 'ask', id: 'q1', question: 'Which?' },
    ]);
    await frames(page);
    const cards = () => reachable(page, 'HTMLDivElement.prototype', "(d) => d.classList.contains('card')");
    const steps = () => reachable(page, 'HTMLDetailsElement.prototype');
    assert.deepEqual([await steps(), await cards()], [5, 2]);
    await ambInChunks(page, notices(0, 3000));
    await scrollToOldest(page);
    assert.equal(await page.$$eval('#items > *', (list) => list[0].textContent), 'note 0', 'the feed has dropped all older blocks');
    assert.deepEqual([await steps(), await cards()], [0, 0]);
    // Their ids find nothing any more; a late message for one of them changes nothing.
    await amb(page, [
      { type: 'tool.output', text: 'late' }, { type: 'tool.end', id: 't2', ok: true }, { type: 'shell.output', id: 's2', text: 'late' },
      { type: 'answered', id: 'a1' }, { type: 'turn.completed', status: 'done' },
    ]);
    assert.deepEqual([await steps(), await cards()], [0, 0]);
  });

  test('a reader scrolled up while the session goes on: the feed still keeps at most 3000 blocks, and the view stays put', async () => {
    const page = await ready();
    await ambInChunks(page, notices(0, 500));
    // Up a few screens from the end, well inside the blocks shown.
    const mark = await page.evaluate(() => {
      const feed = document.getElementById('feed');
      feed.scrollTop = feed.scrollHeight - 4 * feed.clientHeight;
      const view = feed.getBoundingClientRect().top;
      const first = [...document.getElementById('items').children].find((b) => b.getBoundingClientRect().top >= view);
      return first.textContent;
    });
    const topOf = (text) => page.evaluate((t) => {
      const block = [...document.getElementById('items').children].find((b) => b.textContent === t);
      return block ? block.getBoundingClientRect().top : null;
    }, text);
    const before = await topOf(mark);
    // 300 more than the feed keeps: the oldest shown blocks go too, but not those in view.
    await ambInChunks(page, notices(500, 2800));
    const shown = await page.$$eval('#items > *', (list) => [list.length, list.at(-1).textContent]);
    assert.ok(shown[0] <= 3000, `${shown[0]} blocks in the page`);
    assert.equal(shown[1], 'note 3299');
    const after = await topOf(mark);
    assert.notEqual(after, null, `${mark} is still shown`);
    assert.ok(Math.abs(after - before) < 1, `the view moved by ${after - before} px`);
    await scrollToOldest(page);
    const all = await page.$$eval('#items > *', (list) => [list.length, list[0].textContent]);
    assert.deepEqual(all, [3000, 'note 300']);
  });
});
