// The conversations the Computer window benchmark puts through the demo agent's "/feed": what an
// agent working in a project writes over a long session, deterministic from run to run.
//
//   sessionFeed(logged)   whole turns of work (the user's prompt, reasoning, reading a file, an
//                         edit with its diff, sometimes an approval first, a test run, the to-do
//                         list, now and then git's diff, the reply streamed as deltas and then
//                         whole, the turn's end, the settings), topped up with settings changes to
//                         exactly `logged` messages that the desktop keeps in its log; deltas are
//                         written but not counted, as the desktop does not log them
//   streamFeed(count, bytes, gapMs)
//                         one reply of about `bytes` characters of markdown with code blocks,
//                         streamed as `count` deltas each carrying the whole reply so far (pauses
//                         of gapMs between them when gapMs > 0), then the final message

const WORDS = ('the agent reads the handler and finds that every request opens a new connection '
  + 'which explains the slow start so the pool is shared now and the tests cover a closed socket '
  + 'a retry after the timeout and the error path that used to swallow the cause').split(' ');

// `n` words from a fixed text, starting at a place picked by `k`.
const words = (k, n) => Array.from({ length: n }, (_, i) => WORDS[(k * 11 + i * 7) % WORDS.length]).join(' ');
const sentence = (k, n) => {
  const text = words(k, n);
  return `${text[0].toUpperCase()}${text.slice(1)}.`;
};

function codeBlock(k, lines) {
  const body = [`export async function step${k}(request, pool) {`];
  for (let i = 1; i < lines - 1; i++) {
    body.push(i % 4 === 0
      ? `  if (!result${i}.ok) throw new Error(\`step ${k}: \${result${i}.status}\`);`
      : `  const result${i} = await pool.query('select * from items where id = $1', [request.id + ${i}]);`);
  }
  body.push('}');
  return `\`\`\`js\n${body.join('\n')}\n\`\`\``;
}

/** A markdown reply of about `bytes` characters: headings, paragraphs with inline marks, lists, code. */
export function markdownReply(k, bytes) {
  const parts = [];
  let size = 0;
  for (let section = 0; size < bytes; section++) {
    const s = k * 13 + section;
    const piece = [
      `## ${sentence(s, 4).slice(0, -1)}`,
      `${sentence(s, 18)} The change keeps **${words(s + 1, 2)}** as it was and moves \`${words(s + 2, 1)}Pool\` `
        + `into _${words(s + 3, 1)}.js_. ${sentence(s + 4, 24)}`,
      section % 2 === 0
        ? [0, 1, 2, 3].map((i) => `- ${sentence(s + i, 6 + i)} See \`src/${words(s + i, 1)}.js\`.`).join('\n')
        : [1, 2, 3].map((i) => `${i}. ${sentence(s + i * 5, 9)}`).join('\n'),
      codeBlock(s, 8 + (section % 3) * 6),
      sentence(s + 9, 30),
    ].join('\n\n');
    parts.push(piece);
    size += piece.length + 2;
  }
  return parts.join('\n\n');
}

function unifiedDiff(file, k, hunks) {
  const lines = [`diff --git a/${file} b/${file}`, `--- a/${file}`, `+++ b/${file}`];
  for (let h = 0; h < hunks; h++) {
    const at = 10 + h * 40 + (k % 7);
    lines.push(`@@ -${at},7 +${at},8 @@ export function handler${h}(request) {`);
    lines.push(`   const id = request.params.id;`, `   const started = Date.now();`);
    lines.push(`-  const db = await connect(config.database);`, `+  const db = pool.acquire();`, `+  try {`);
    lines.push(`   const rows = await db.query(sql, [id]);`, `   log.debug('rows', rows.length, Date.now() - started);`);
  }
  return lines.join('\n');
}

// The growing prefixes of `text`, `count` of them, each ending at a word's end (as tokens arrive).
export function prefixes(text, count) {
  const cuts = [];
  for (let i = 1; i <= count; i++) {
    let at = Math.round((text.length * i) / count);
    while (at < text.length && !/\s/.test(text[at])) at++;
    cuts.push(at);
  }
  return cuts.map((at) => text.slice(0, at));
}

function turnMessages(turn) {
  const file = `src/${words(turn, 1)}/${words(turn + 1, 1)}-${turn}.js`;
  const reply = markdownReply(turn, 900 + (turn % 5) * 500);
  const diff = unifiedDiff(file, turn, 1 + (turn % 3));
  const ask = turn % 7 === 3;
  const todo = (done) => ({
    type: 'todo',
    items: ['Read the handler', 'Share the pool', 'Run the tests', 'Answer'].map((text, i) => ({
      state: i < done ? 'done' : i === done ? 'active' : 'open', text,
    })),
  });
  const messages = [
    { type: 'user', text: `${sentence(turn, 12)} Also check ${file}.`, images: 0, queued: false },
    { type: 'turn.started', label: 'Thinking' },
    todo(0),
    ...[0, 1, 2].map((i) => ({ type: 'reasoning', text: `${sentence(turn + i, 20)} ` })),
    { type: 'tool.preparing', label: `Reading ${file}` },
    { type: 'tool.start', id: `read-${turn}`, name: 'read', label: `Read ${file}` },
    { type: 'tool.end', id: `read-${turn}`, ok: true, summary: 'read 64 lines', output: codeBlock(turn, 30).slice(6, -4), detail: '' },
    todo(1),
    { type: 'tool.preparing', label: `Writing ${file}` },
    { type: 'tool.start', id: `edit-${turn}`, name: 'write', label: `Write ${file}` },
    ...(ask
      ? [
        { type: 'approval', id: `ap-${turn}`, title: `Write ${file}`, detail: diff, diff: true, yes_no: false },
        { type: 'answered', id: `ap-${turn}` },
      ]
      : []),
    { type: 'tool.end', id: `edit-${turn}`, ok: true, summary: '+3 −1', output: '', detail: diff },
    todo(2),
    { type: 'shell.start', id: `sh-${turn}`, command: 'npm test' },
    ...[0, 1, 2].map((i) => ({
      type: 'shell.output', id: `sh-${turn}`,
      text: Array.from({ length: 8 }, (_, j) => `  ✓ ${words(turn + i + j, 5)} (${(i * 8 + j) % 40 + 2} ms)`).join('\n') + '\n',
    })),
    { type: 'shell.end', id: `sh-${turn}`, ok: true, summary: 'exit 0' },
    todo(3),
    ...(turn % 5 === 4 ? [{ type: 'diff', stat: ` ${file} | 4 +++-\n 1 file changed, 3 insertions(+), 1 deletion(-)`, untracked: [], diff }] : []),
    ...prefixes(reply, 12).map((text) => ({ type: 'delta', text })),
    { type: 'message', text: reply },
    { type: 'turn.completed', status: 'done', last: sentence(turn + 9, 8) },
    {
      type: 'settings', mode: 'forge', model: 'demo-swift', levels: ['low', 'medium', 'high'], reasoning: 'medium',
      web: false, browser: false, vault: null, context: { used: 1500 + turn * 900, max: 200000 },
      cost_usd: Math.round(turn * 42) / 10000, balance_usd: 25 - Math.round(turn * 42) / 10000, goal_paused: false, vision: true,
    },
  ];
  return messages;
}

export function sessionFeed(logged) {
  const feed = [];
  let kept = 0;
  for (let turn = 1; ; turn++) {
    const messages = turnMessages(turn);
    const counted = messages.filter((msg) => msg.type !== 'delta').length;
    if (kept + counted > logged) break;
    feed.push(...messages);
    kept += counted;
  }
  // Whole turns only, so the agent is idle at the end; the rest are settings changes, which an
  // agent also sends between turns.
  const settings = feed[feed.length - 1];
  for (; kept < logged; kept++) feed.push({ ...settings, reasoning: kept % 2 ? 'high' : 'medium' });
  return feed;
}

export function streamFeed(count, bytes, gapMs) {
  const reply = markdownReply(7, bytes);
  const feed = [{ type: 'user', text: 'Write up what changed, with the code.', images: 0, queued: false },
    { type: 'turn.started', label: 'Thinking' }];
  for (const text of prefixes(reply, count)) {
    feed.push({ type: 'delta', text });
    if (gapMs > 0) feed.push({ wait_ms: gapMs });
  }
  feed.push({ type: 'message', text: reply }, { type: 'turn.completed', status: 'done', last: 'done' });
  return { feed, reply };
}

export const toLines = (feed) => `${feed.map((entry) => JSON.stringify(entry)).join('\n')}\n`;
