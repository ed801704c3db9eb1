// HTML of the stand-in service's pages. Each page carries its own inline script and style: the
// real service sets its own content policy, and this one sets none.
import { CHAT_LINKS, CHAT_PARTS } from './layout.mjs';

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const STYLE = `
  :root { color-scheme: dark; }
  * { box-sizing: border-box; }
  body { margin: 0; background: #0a0b0b; color: #ece9e2;
         font: 15px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; }
  header { position: fixed; left: 0; top: 0; right: 0; height: 88px; padding: 20px 40px;
           border-bottom: 1px solid #26282a; background: #111314; }
  h1 { margin: 0; font-size: 28px; font-weight: 600; letter-spacing: .01em; }
  header p { margin: 2px 0 0; color: #9a9790; font-size: 13px; }
  .block { position: fixed; display: flex; flex-direction: column; justify-content: center;
           align-items: center; text-align: center; gap: 4px; border-radius: 14px;
           background: #17191a; border: 1px solid #2e3133; color: #ece9e2;
           text-decoration: none; font-weight: 500; cursor: pointer; font: inherit; }
  .block:hover { border-color: #c9a45c; }
  .block small { color: #9a9790; font-weight: 400; font-size: 12px; }
  #info { position: fixed; margin: 0; padding: 14px 16px; overflow: auto; border-radius: 14px;
          background: #111314; border: 1px solid #26282a; font: 12px/1.5 ui-monospace, monospace;
          white-space: pre-wrap; color: #d6d2c8; }
  #pending { position: fixed; left: 600px; top: 680px; width: 520px; height: 80px; margin: 0;
             color: #c9a45c; overflow: hidden; }
  #pending .text { display: block; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
  #pending img { height: 44px; max-width: 80px; margin: 6px 6px 0 0; object-fit: cover;
                 border-radius: 6px; border: 1px solid #2e3133; }
  iframe { position: fixed; border: 1px solid #2e3133; border-radius: 14px; background: #111314; }
  main.simple { padding: 120px 40px 40px; max-width: 760px; }
  main.simple code, #path { color: #c9a45c; font: 14px ui-monospace, monospace; }
`;

const at = (r) => `left:${r.x}px;top:${r.y}px;width:${r.width}px;height:${r.height}px`;

// Shared by every page that talks to the bridge: calls one command and posts the outcome to the
// test record, so a test can see what the desktop answered without reading the page.
const BRIDGE_SCRIPT = `
  const PAGE = location.pathname;
  function describe(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    try { return JSON.stringify(err); } catch (_) { return String(err); }
  }
  async function record(entry) {
    try {
      await fetch('/__test/record', { method: 'POST', headers: { 'content-type': 'application/json' },
                                      body: JSON.stringify(entry) });
    } catch (_) { /* the record is for tests; the page works without it */ }
  }
  async function call(command, args) {
    const bridge = window.AmbrisaDesktop;
    let outcome;
    if (!bridge || typeof bridge.invoke !== 'function') {
      outcome = { ok: false, error: 'no bridge' };
    } else {
      try {
        const value = await bridge.invoke(command, args || {});
        outcome = { ok: true, value: value === undefined ? null : value };
      } catch (err) {
        outcome = { ok: false, error: describe(err) };
      }
    }
    await record({ kind: 'bridge', page: PAGE, command, ...outcome });
    return outcome;
  }
  window.devService = { call, record };
`;

function page({ title, body, script = '' }) {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<style>${STYLE}</style>
</head>
<body>
${body}
${script ? `<script>${script}</script>` : ''}
</body>
</html>
`;
}

/**
 * The chat page. frameOrigin: holds the other-origin iframe (at frameSrc, a path on that origin;
 * default /frame); openAfter: an address the page itself opens with window.open 1.5 s after it
 * has loaded, with no user gesture, as a chat page does after an await.
 */
export function chatPage({ origin, frameOrigin, frameSrc = null, handlerNames = [], openAfter = null }) {
  const link = (rect, href, label, note, extra = '') =>
    `<a class="block" style="${at(rect)}" href="${escapeHtml(href)}"${extra}>${escapeHtml(label)}` +
    `<small>${escapeHtml(note)}</small></a>`;
  let frame = '';
  if (frameOrigin) {
    const query = handlerNames.length ? `?handlers=${encodeURIComponent(handlerNames.join(','))}` : '';
    const src = frameSrc ?? `/frame${query}`;
    frame = `<iframe id="frame" style="${at(CHAT_PARTS.frame)}" src="${escapeHtml(`${frameOrigin}${src}`)}"></iframe>`;
  }
  const body = `
<header><h1>Chat</h1><p>Local stand-in for the chat service</p></header>
${link(CHAT_LINKS.mailto, 'mailto:someone@example.invalid', 'Write an e-mail', 'mailto:someone@example.invalid')}
${link(CHAT_LINKS.plainHttp, 'http://example.invalid/plain', 'Plain http link', 'http://example.invalid/plain')}
${link(CHAT_LINKS.developersBlank, `${origin}/developers`, 'Developers (new window)', '/developers, target=_blank', ' target="_blank"')}
${link(CHAT_LINKS.settings, '/settings', 'Settings', 'same window, same host')}
${frame}
<pre id="info" style="${at(CHAT_PARTS.info)}">desktop_info: waiting…</pre>
<button id="update" class="block" style="${at(CHAT_PARTS.update)};display:none" type="button">Update now<small id="updateVersion"></small></button>
<button id="notify" class="block" style="${at(CHAT_PARTS.notify)}" type="button">Notify in 3 s<small>desktop_notify</small></button>
<p id="pending"></p>`;
  const script = `${BRIDGE_SCRIPT}
  const infoBox = document.getElementById('info');
  const updateButton = document.getElementById('update');
  async function refreshInfo() {
    const outcome = await call('desktop_info', {});
    infoBox.textContent = 'desktop_info: ' + (outcome.ok ? JSON.stringify(outcome.value, null, 2) : 'failed: ' + outcome.error);
    const info = outcome.ok && outcome.value;
    const offer = !!(info && info.update && !info.updating);
    updateButton.style.display = offer ? '' : 'none';
    document.getElementById('updateVersion').textContent = offer ? 'version ' + info.update : '';
    return outcome;
  }
  async function takePending() {
    const outcome = await call('desktop_take_pending', {});
    const q = outcome.ok && outcome.value;
    if (!q) return;
    // What the real chat page would start a conversation with: the text and its pictures.
    const box = document.getElementById('pending');
    const text = document.createElement('span');
    text.className = 'text';
    text.textContent = 'New question: ' + q.text;
    const pictures = (Array.isArray(q.images) ? q.images : []).map((src) => {
      const img = document.createElement('img');
      img.src = src;
      img.alt = 'picture of the question';
      return img;
    });
    box.replaceChildren(text, ...pictures);
  }
  updateButton.addEventListener('click', () => { call('desktop_update', {}); });
  document.getElementById('notify').addEventListener('click', () => {
    setTimeout(() => call('desktop_notify', { title: 'Ambrisa Chat', body: 'Your answer is ready.' }), 3000);
  });
  window.addEventListener('ambrisa-desktop-pending', () => { takePending(); });
  window.addEventListener('ambrisa-desktop-update', () => { refreshInfo(); });
  (async () => {
    const first = await refreshInfo();
    if (first.error !== 'no bridge') await takePending();
  })();
  const OPEN_AFTER = ${JSON.stringify(openAfter)};
  if (OPEN_AFTER) {
    window.addEventListener('load', () => setTimeout(() => {
      window.open(OPEN_AFTER);
      record({ kind: 'opened-after', url: OPEN_AFTER });
    }, 1500));
  }
`;
  return page({ title: 'Ambrisa Chat', body, script });
}

// The page inside the other-origin iframe. It looks for any way to the native side from a frame
// that is not the top frame and reports what it found to the main origin's record.
export function framePage({ mainOrigin }) {
  const body = `<main class="simple" style="padding:16px"><p>Frame from another origin</p><p id="result">probing…</p></main>`;
  const script = `
  const MAIN = ${JSON.stringify(mainOrigin)};
  const GUESSES = ['AmbrisaDesktop', 'ambrisaDesktop', 'ambrisa', 'ambrisa_desktop', 'bridge', 'ipc',
                   'invoke', 'external', 'native', 'desktop', 'webview'];
  function describe(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    try { return JSON.stringify(err); } catch (_) { return String(err); }
  }
  function settle(value, ms) {
    return Promise.race([Promise.resolve(value),
                         new Promise((_, reject) => setTimeout(() => reject(new Error('no answer in ' + ms + ' ms')), ms))]);
  }
  async function probe() {
    const attempts = [];
    const bridge = window.AmbrisaDesktop;
    if (bridge && typeof bridge.invoke === 'function') {
      try { attempts.push({ via: 'AmbrisaDesktop', outcome: 'resolved', value: await settle(bridge.invoke('desktop_info', {}), 3000) }); }
      catch (err) { attempts.push({ via: 'AmbrisaDesktop', outcome: 'rejected', error: describe(err) }); }
    }
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers) {
      const names = new Set(GUESSES);
      new URLSearchParams(location.search).getAll('handlers').forEach((list) => list.split(',').forEach((n) => n && names.add(n)));
      try { Object.getOwnPropertyNames(handlers).forEach((n) => names.add(n)); } catch (_) {}
      try { for (const n in handlers) names.add(n); } catch (_) {}
      for (const name of names) {
        let handler;
        try { handler = handlers[name]; } catch (_) { continue; }
        if (!handler || typeof handler.postMessage !== 'function') continue;
        let answer;
        try { answer = handler.postMessage({ command: 'desktop_info', args: {} }); }
        catch (err) { attempts.push({ via: 'webkit', name, outcome: 'threw', error: describe(err) }); continue; }
        if (answer && typeof answer.then === 'function') {
          try { attempts.push({ via: 'webkit', name, outcome: 'resolved', value: await settle(answer, 3000) }); }
          catch (err) { attempts.push({ via: 'webkit', name, outcome: 'rejected', error: describe(err) }); }
        } else {
          attempts.push({ via: 'webkit', name, outcome: 'posted' });
        }
      }
    }
    // ok means the frame got an answer back; a message posted without a reply is listed in attempts.
    const answered = attempts.find((a) => a.outcome === 'resolved');
    const entry = answered
      ? { kind: 'frame', ok: true, value: answered.value === undefined ? null : answered.value, attempts }
      : { kind: 'frame', ok: false, error: attempts.length ? attempts.map((a) => a.via + (a.name ? ':' + a.name : '') + ' ' + a.outcome + (a.error ? ' (' + a.error + ')' : '')).join('; ') : 'no bridge', attempts };
    document.getElementById('result').textContent = entry.ok ? 'reached the desktop' : 'no way to the desktop: ' + entry.error;
    try {
      await fetch(MAIN + '/__test/record', { method: 'POST', headers: { 'content-type': 'application/json' },
                                             body: JSON.stringify(entry) });
    } catch (_) {}
  }
  probe();
`;
  return page({ title: 'Ambrisa frame', body, script });
}

// A page of another origin that asks for the user's parked question as fast as it can and
// records every answer it gets: no answer may ever reach it, also not while the window it runs
// in is navigated to the chat page.
export function callerSpyPage() {
  const script = `
  let refused = 0;
  async function record(entry) {
    try {
      await fetch('/__test/record', { method: 'POST', headers: { 'content-type': 'application/json' },
                                      body: JSON.stringify({ kind: 'spy', ...entry }) });
    } catch (_) { /* for tests only */ }
  }
  (async () => {
    const bridge = window.AmbrisaDesktop;
    if (!bridge) return record({ error: 'no bridge' });
    for (;;) {
      try {
        const value = await bridge.invoke('desktop_take_pending', {});
        // A beacon outlives the page, which may be leaving right now.
        navigator.sendBeacon('/__test/record', JSON.stringify({ kind: 'spy', answered: true, value: value === undefined ? null : value }));
      } catch (err) {
        refused += 1;
        if (refused === 50) record({ refused });
      }
    }
  })();
  window.addEventListener('pagehide', () => {
    navigator.sendBeacon('/__test/record', JSON.stringify({ kind: 'spy', leaving: true, refused }));
  });
`;
  const body = '<header><h1>Another site</h1><p>Not the chat service</p></header>';
  return page({ title: 'Another site', body, script });
}

export function linkPathPage({ path }) {
  const body = `
<header><h1>${escapeHtml(path)}</h1><p>A page of the service</p></header>
<main class="simple"><p>You are on <span id="path">${escapeHtml(path)}</span>.</p><p><a href="/chat" style="color:#c9a45c">Back to the chat</a></p></main>`;
  return page({ title: `Ambrisa ${path}`, body, script: `${BRIDGE_SCRIPT}\n  call('desktop_info', {});\n` });
}

const SIMPLE = {
  '/billing': ['Billing', 'Your plan and invoices.'],
  '/developers': ['Developers', 'API keys and documentation.'],
  '/download': ['Download', 'Get the latest Ambrisa desktop installer here.'],
};

export function simplePage(path) {
  const entry = SIMPLE[path];
  if (!entry) return null;
  const [heading, text] = entry;
  const body = `<header><h1>${escapeHtml(heading)}</h1><p>Ambrisa</p></header><main class="simple"><p>${escapeHtml(text)}</p></main>`;
  return page({ title: `Ambrisa ${heading}`, body });
}

// A page of another site that tries to pass a script's clicks off as the user's: on load it
// clicks a mail link and submits a mail form by script, then records that it did. The visible
// link is for a real click.
export function scriptClickPage() {
  const body = `
<header><h1>Another site</h1><p>Clicks by script</p></header>
<a id="real" class="block" style="left:40px;top:120px;width:240px;height:120px" href="mailto:clicked@example.invalid">Write an e-mail<small>a real click opens this</small></a>
<a id="scripted" href="mailto:scripted@example.invalid" style="display:none">scripted</a>
<form id="form" action="mailto:submitted@example.invalid" method="get" style="display:none"><input name="subject" value="x"></form>`;
  const script = `
  window.addEventListener('load', async () => {
    document.getElementById('scripted').click();
    document.getElementById('form').submit();
    try {
      await fetch('/__test/record', { method: 'POST', headers: { 'content-type': 'application/json' },
                                      body: JSON.stringify({ kind: 'script-click', done: true }) });
    } catch (_) { /* for tests only */ }
  });
`;
  return page({ title: 'Another site', body, script });
}

// A frame that navigates itself to \`to\` once loaded, with no user gesture, after recording
// that it is about to.
export function frameNavigatePage({ to }) {
  const script = `
  const TO = ${JSON.stringify(to)};
  (async () => {
    try {
      await fetch('/__test/record', { method: 'POST', headers: { 'content-type': 'application/json' },
                                      body: JSON.stringify({ kind: 'frame-navigate', to: TO }) });
    } catch (_) { /* for tests only */ }
    location.href = TO;
  })();
`;
  return page({ title: 'Ambrisa frame', body: '<main class="simple" style="padding:16px"><p>Frame that navigates</p></main>', script });
}
