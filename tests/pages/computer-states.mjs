// The workspace page brought into each state a user meets, for the checks that look at the whole
// page (the accessibility rules). Each entry: [name, async (pages) => page in that state].
import { openComputer, openReadyComputer } from './harness.mjs';

const A = '/home/ada/alpha';
const B = '/home/ada/beta';
const FOLDERS = [
  { path: A, running: true, busy: true, waiting: false },
  { path: B, running: true, busy: false, waiting: false, confined: false },
  { path: '/srv/gamma', running: false, busy: false, waiting: false },
];

const amb = (page, messages) => page.evaluate((list) => list.forEach((m) => window.__amb(m, '/home/ada/alpha')), messages);
const heading = (page, text) => page.waitForFunction((t) => document.getElementById('emptyH').textContent === t, text);

// Several folders in the side bar, one of them current; a start the test answers.
const withFolders = (pages, start, agent = {}) =>
  openComputer(pages, {
    answers: {
      computer_state: { value: { german: false, platform: 'linux', folders: FOLDERS, log: [] } },
      computer_start: start,
      computer_send: { value: null },
    },
    agent,
  });

// A signed-in agent with everything the header can show, and a conversation under way.
async function chat(pages) {
  const page = await openReadyComputer(pages, {
    folder: A,
    ready: { sessions: [{ id: 's1', title: 'Fix the parser', updated_at: '2024-03-05T10:00:00Z' }, { id: 's2', title: '' }] },
    answers: { computer_state: { value: { german: false, platform: 'linux', folders: FOLDERS, log: [] } } },
    agent: {
      computer_start: [
        { type: 'started', folder: A, confinement: { writable: [A, '/tmp'], x11_closed: true } },
        { type: 'ready', sessions: [{ id: 's1', title: 'Fix the parser', updated_at: '2024-03-05T10:00:00Z' }], commands: [], presets: {}, models: [{ id: 'm', name: 'M' }], model: 'm', email: 'ada@example.com', mode: 'forge' },
      ],
    },
  });
  await amb(page, [
    {
      type: 'settings', mode: 'forge', model: 'm', levels: ['low', 'high'], reasoning: 'high', web: true, browser: false, vault: null,
      context: { used: 1200, max: 200000 }, cost_usd: 0.05, balance_usd: 12.5, goal: 'Make the tests pass',
    },
    { type: 'user', text: 'Fix the failing test' },
    { type: 'turn.started', label: 'Thinking' },
    { type: 'reasoning', text: 'Looking at the test first.' },
    { type: 'tool.start', id: 't1', name: 'edit', label: 'Edit src/a.js' },
    { type: 'tool.end', id: 't1', ok: true, summary: '2 lines', detail: '@@ -1 +1 @@\n-a\n+b' },
    { type: 'shell.start', id: 's1', command: 'npm test' },
    { type: 'shell.output', id: 's1', text: 'PASS\n' },
    { type: 'shell.end', id: 's1', ok: true, summary: 'exit 0' },
    { type: 'todo', items: [{ state: 'done', text: 'read' }, { state: 'active', text: 'fix' }, { state: 'open', text: 'test' }] },
    { type: 'info', kind: 'btw', text: 'The suite takes **a minute**.' },
    { type: 'notice', text: 'Context compacted.' },
    { type: 'error', text: 'The model timed out once.' },
  ]);
  return page;
}

async function streaming(pages) {
  const page = await chat(pages);
  await amb(page, [{ type: 'delta', text: 'The test expects `b`, so I changed' }]);
  await page.waitForFunction(() => document.querySelector('#items .reply')?.textContent.includes('changed'));
  return page;
}

export const COMPUTER_STATES = [
  ['Computer: folder pick', async (pages) => {
    const page = await openComputer(pages, {
      answers: { computer_state: { value: { german: false, platform: 'linux', folders: FOLDERS.map((f) => ({ ...f, running: false })), log: [] } } },
    });
    await heading(page, 'Work with folders on your computer');
    return page;
  }],
  ['Computer: sign-in', async (pages) => {
    const page = await withFolders(pages, { value: true }, { computer_start: [{ type: 'started', folder: A }, { type: 'auth.needed' }] });
    await heading(page, 'Connect your Ambrisa account');
    return page;
  }],
  ['Computer: Node.js missing', async (pages) => {
    const page = await withFolders(pages, { error: 'node-missing' });
    await heading(page, 'Node.js is missing');
    return page;
  }],
  ['Computer: no confinement possible', async (pages) => {
    const page = await withFolders(pages, { error: 'no-confinement:\nbwrap is missing.\nInstall the bubblewrap package.' });
    await heading(page, 'This computer cannot keep the agent inside this folder');
    return page;
  }],
  ['Computer: chat, reply streaming', streaming],
  ['Computer: chat, reply finished', async (pages) => {
    const page = await streaming(pages);
    await amb(page, [
      { type: 'message', text: 'The test expects `b`, so I changed **a.js**.\n\n- one\n- two\n\n```js\nconst x = 1;\n```' },
      { type: 'turn.completed', status: 'done' },
    ]);
    return page;
  }],
  ['Computer: approval card, and one finished', async (pages) => {
    const page = await chat(pages);
    await amb(page, [{ type: 'approval', id: 'a0', title: 'Edit src/a.js?', detail: '@@ -1 +1 @@\n-a\n+b', diff: true }]);
    await page.click('#items .card button.no');
    await page.waitForFunction(() => window.__calls.some((c) => c.args?.msg?.type === 'approval'));
    await amb(page, [
      { type: 'answered', id: 'a0' },
      { type: 'approval', id: 'a1', title: 'Create notes/a.txt?', detail: '@@ -0,0 +1 @@\n+hello', diff: true },
    ]);
    return page;
  }],
  ['Computer: question card', async (pages) => {
    const page = await chat(pages);
    await amb(page, [{ type: 'ask', id: 'q1', question: 'Which **framework**?', options: ['React', 'Vue'] }]);
    return page;
  }],
  ['Computer: vault dialog', async (pages) => {
    const page = await chat(pages);
    await amb(page, [{ type: 'vault.needed' }]);
    await page.waitForSelector('.dialog input:focus');
    return page;
  }],
  ['Computer: rewind dialog', async (pages) => {
    const page = await chat(pages);
    await amb(page, [{ type: 'rewind.list', items: [{ index: 0, text: 'Fix the failing test' }, { index: 2, text: 'And the docs\nplease' }] }]);
    return page;
  }],
  ['Computer: slash commands offered', async (pages) => {
    const page = await chat(pages);
    await amb(page, [{ type: 'commands', items: [{ name: 'review', description: 'Review the changes' }, { name: 'init', description: 'Write AGENTS.md' }] }]);
    await page.focus('#q');
    await page.keyboard.type('/');
    await page.waitForSelector('#pop:not([hidden])');
    await page.keyboard.press('ArrowDown');
    return page;
  }],
  ['Computer: More menu open', async (pages) => {
    const page = await chat(pages);
    await page.focus('#more');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#menu:not([hidden])');
    return page;
  }],
];
