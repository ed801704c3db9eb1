// The stand-in chat service for the side-by-side benchmark: the development service's own pages
// (the chat page every program is measured on) plus two pages for smoothness, and the monotonic
// time of every request, so that "the chat page requested" can be set beside a process start.
//
//   /bench/long     a long conversation to scroll through
//   /bench/stream   a conversation whose last answer grows every 16 ms, kept scrolled to its end,
//                   as an answer streams in
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { createHandler, createState } from '../tools/dev-service/service.mjs';

export const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

const WORDS = ('the desktop keeps a window on the chat page and a popup for quick questions while '
  + 'agents work through a folder reading files running tests and writing what they found into a '
  + 'conversation that scrolls on and on with code blocks lists and tables in between').split(' ');

// A deterministic text of n words starting at word k.
const words = (k, n) => Array.from({ length: n }, (_, i) => WORDS[(k * 7 + i * 3) % WORDS.length]).join(' ');

const STYLE = `
  :root { color-scheme: dark; }
  body { margin: 0; background: #0a0b0b; color: #ece9e2; font: 15px/1.55 system-ui, sans-serif; }
  main { max-width: 760px; margin: 0 auto; padding: 24px 24px 80px; }
  .msg { margin: 0 0 18px; padding: 14px 18px; border-radius: 14px; background: #141617; }
  .msg.user { background: #1d2021; margin-left: 120px; }
  .msg h3 { margin: 0 0 6px; font-size: 13px; color: #c9a45c; font-weight: 600; }
  pre { margin: 10px 0 0; padding: 10px 12px; border-radius: 8px; background: #0f1112;
        font: 13px/1.45 ui-monospace, monospace; color: #d6d2c8; white-space: pre-wrap; }
  ul { margin: 8px 0 0; padding-left: 20px; }
`;

function message(i) {
  const user = i % 2 === 0;
  const code = i % 5 === 1
    ? `<pre>function step${i}(input) {\n  const parts = input.split(',');\n  return parts.map((p) => p.trim()).filter(Boolean);\n}</pre>`
    : '';
  const list = i % 7 === 3 ? `<ul><li>${words(i, 8)}</li><li>${words(i + 1, 11)}</li><li>${words(i + 2, 6)}</li></ul>` : '';
  return `<div class="msg${user ? ' user' : ''}"><h3>${user ? 'You' : 'Ambrisa'}</h3>`
    + `<p>${words(i, user ? 18 : 70)}</p>${code}${list}</div>`;
}

function page(title, body, script = '') {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1"><title>${title}</title>
<style>${STYLE}</style></head><body><main id="feed">${body}</main>
${script ? `<script>${script}</script>` : ''}</body></html>`;
}

export function longPage() {
  return page('Bench long conversation', Array.from({ length: 400 }, (_, i) => message(i)).join(''));
}

export function streamPage() {
  const script = `
    const feed = document.getElementById('feed');
    const WORDS = ${JSON.stringify(WORDS)};
    let answer = null, n = 0;
    function next() {
      if (!answer || n % 240 === 0) {
        answer = document.createElement('p');
        const box = document.createElement('div');
        box.className = 'msg';
        box.innerHTML = '<h3>Ambrisa</h3>';
        box.append(answer);
        feed.append(box);
        if (feed.children.length > 60) feed.firstElementChild.remove();
      }
      answer.append(document.createTextNode(WORDS[(n * 3) % WORDS.length] + ' '));
      n += 1;
      window.scrollTo(0, document.documentElement.scrollHeight);
    }
    setInterval(next, 16);`;
  return page('Bench streaming answer', Array.from({ length: 30 }, (_, i) => message(i)).join(''), script);
}

/**
 * Starts the service on 127.0.0.1:port with the given certificate. Resolves to { requests, stop },
 * requests being [{ path, time }] with time in monotonic milliseconds (nowMs()).
 */
export async function startBenchService({ port, cert, key }) {
  const ports = { main: port, frame: null };
  const handler = createHandler({ state: createState(), ports });
  const requests = [];
  const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
    const path = (req.url || '').split('?')[0];
    requests.push({ path, time: nowMs() });
    const html = (body) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      res.end(body);
    };
    if (path === '/bench/long') return html(longPage());
    if (path === '/bench/stream') return html(streamPage());
    return handler(req, res);
  });
  server.on('tlsClientError', () => {});
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    requests,
    stop: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}
