// Request handling of the stand-in service: the service's own routes plus the /__test/ control
// API. One handler serves both listeners (the main origin and the other origin used for frames),
// sharing one state.
import { createReadStream } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { isAbsolute, join } from 'node:path';
import {
  callerSpyPage, chatPage, frameNavigatePage, framePage, linkPathPage, scriptClickPage, simplePage,
} from './pages.mjs';

const LINK_PATH = /^\/[A-Za-z0-9/_-]{1,200}$/;
// A release file's name: one path segment, no way out of the folder.
const RELEASE_PATH = /^\/releases\/([A-Za-z0-9_+-][A-Za-z0-9._+-]{0,200})$/;
// The file name an /attachment answer suggests.
const ATTACHMENT_NAME = /^[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}$/;
const BODY_LIMIT = 128 * 1024 * 1024; // a pending question may carry pictures of many megabytes

export function createState() {
  return { requests: [], records: [], config: {} };
}

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function send(res, status, type, body, extraHeaders = {}) {
  res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store', ...extraHeaders });
  res.end(body);
}

function sendJson(res, status, value, extraHeaders = {}) {
  send(res, status, 'application/json', JSON.stringify(value), extraHeaders);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > BODY_LIMIT) {
        reject(new HttpError(413, 'body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function readJson(req) {
  const text = await readBody(req);
  try {
    return JSON.parse(text);
  } catch {
    throw new HttpError(400, 'body is not JSON');
  }
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** Checks a /__test/config body; throws a 400 for anything a test could not have meant. */
export function parseConfig(body) {
  if (!isPlainObject(body)) throw new HttpError(400, 'config must be a JSON object');
  const known = new Set(['delay', 'refuse', 'status', 'manifest', 'releases']);
  for (const key of Object.keys(body)) {
    if (!known.has(key)) throw new HttpError(400, `unknown config key: ${key}`);
  }
  const config = {};
  if (body.delay !== undefined) {
    if (!isPlainObject(body.delay)) throw new HttpError(400, 'delay must map paths to milliseconds');
    for (const [path, ms] of Object.entries(body.delay)) {
      if (!Number.isFinite(ms) || ms < 0) throw new HttpError(400, `bad delay for ${path}`);
    }
    config.delay = { ...body.delay };
  }
  if (body.refuse !== undefined) {
    if (!Array.isArray(body.refuse) || !body.refuse.every((p) => typeof p === 'string')) {
      throw new HttpError(400, 'refuse must be a list of paths');
    }
    config.refuse = [...body.refuse];
  }
  if (body.status !== undefined) {
    if (!isPlainObject(body.status)) throw new HttpError(400, 'status must map paths to HTTP codes');
    for (const [path, code] of Object.entries(body.status)) {
      if (!Number.isInteger(code) || code < 200 || code > 599) throw new HttpError(400, `bad status for ${path}`);
    }
    config.status = { ...body.status };
  }
  if ('manifest' in body) {
    const m = body.manifest;
    if (!(m === null || typeof m === 'string' || isPlainObject(m))) {
      throw new HttpError(400, 'manifest must be an object, a string or null');
    }
    config.manifest = m;
  }
  if (body.releases !== undefined) {
    if (typeof body.releases !== 'string' || !isAbsolute(body.releases)) {
      throw new HttpError(400, 'releases must be an absolute folder path');
    }
    config.releases = body.releases;
  }
  return config;
}

/**
 * ports: { main, frame } (frame may be null), filled in once the listeners are bound.
 * manifestFile: served at /desktop/latest.json unless the test config names a manifest.
 * releasesDir: files served at /releases/<name> unless the test config names a folder.
 */
export function createHandler({ state, ports, manifestFile = null, releasesDir = null }) {
  const mainOrigin = () => `https://127.0.0.1:${ports.main}`;
  const frameOrigin = () => (ports.frame ? `https://127.0.0.1:${ports.frame}` : null);

  async function manifestBody() {
    if ('manifest' in state.config) {
      const m = state.config.manifest;
      if (m === null) return null;
      return typeof m === 'string' ? m : JSON.stringify(m);
    }
    if (!manifestFile) return null;
    try {
      return await readFile(manifestFile, 'utf8');
    } catch {
      return null;
    }
  }

  // Streams a release archive (or its signature) from the releases folder.
  async function releaseFile(req, res, name) {
    const folder = state.config.releases ?? releasesDir;
    if (!folder) throw new HttpError(404, 'no releases folder');
    const file = join(folder, name);
    let info;
    try {
      info = await stat(file);
    } catch {
      throw new HttpError(404, 'no such release');
    }
    if (!info.isFile()) throw new HttpError(404, 'no such release');
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': info.size,
      'cache-control': 'no-store' });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    await new Promise((resolve) => {
      const stream = createReadStream(file);
      stream.on('error', () => {
        res.destroy();
        resolve();
      });
      stream.on('end', resolve);
      stream.pipe(res);
    });
  }

  async function testControl(req, res, path) {
    const cors = { 'access-control-allow-origin': '*' };
    const route = `${req.method} ${path}`;
    switch (route) {
      case 'OPTIONS /__test/record':
        res.writeHead(204, {
          ...cors,
          'access-control-allow-methods': 'POST, OPTIONS',
          'access-control-allow-headers': 'content-type',
          'access-control-max-age': '600',
        });
        res.end();
        return;
      case 'POST /__test/record': {
        const entry = await readJson(req);
        if (!isPlainObject(entry)) throw new HttpError(400, 'a record is a JSON object');
        state.records.push({ ...entry, time: Date.now() });
        sendJson(res, 200, { ok: true }, cors);
        return;
      }
      case 'GET /__test/requests':
        sendJson(res, 200, state.requests, cors);
        return;
      case 'GET /__test/records':
        sendJson(res, 200, state.records, cors);
        return;
      case 'POST /__test/reset':
        state.requests.length = 0;
        state.records.length = 0;
        sendJson(res, 200, { ok: true }, cors);
        return;
      case 'GET /__test/config':
        sendJson(res, 200, state.config, cors);
        return;
      case 'POST /__test/config':
        state.config = parseConfig(await readJson(req));
        sendJson(res, 200, { ok: true }, cors);
        return;
      default:
        throw new HttpError(404, 'no such test route');
    }
  }

  async function servicePage(req, res, path, query) {
    if (req.method !== 'GET' && req.method !== 'HEAD') throw new HttpError(405, 'method not allowed');
    const html = (body) => send(res, 200, 'text/html; charset=utf-8', body);
    if (path === '/robots.txt') {
      send(res, 200, 'text/plain; charset=utf-8', 'User-agent: *\nDisallow:\n');
    } else if (path === '/desktop/latest.json') {
      const body = await manifestBody();
      if (body === null) throw new HttpError(404, 'no manifest');
      send(res, 200, 'application/json', body);
    } else if (RELEASE_PATH.test(path)) {
      await releaseFile(req, res, path.match(RELEASE_PATH)[1]);
    } else if (path === '/chat') {
      // frame=1: the other-origin frame; framesrc=/path: that frame showing another page of its
      // origin; open=https://...: the page opens it by script 1.5 s after loading.
      const frameSrc = query.get('framesrc');
      if (frameSrc !== null && !/^\/[^/\\]/.test(frameSrc)) throw new HttpError(400, 'framesrc must be a path');
      const openAfter = query.get('open');
      if (openAfter !== null && !/^https:\/\//.test(openAfter)) throw new HttpError(400, 'open must be an https address');
      const withFrame = query.get('frame') === '1' || frameSrc !== null;
      const handlerNames = query.getAll('handlers').flatMap((l) => l.split(',')).filter(Boolean);
      html(chatPage({ origin: mainOrigin(), frameOrigin: withFrame ? frameOrigin() : null, frameSrc, handlerNames, openAfter }));
    } else if (path === '/attachment') {
      // A small text file that asks to be saved rather than shown.
      const name = query.get('name') ?? 'attachment.txt';
      if (!ATTACHMENT_NAME.test(name)) throw new HttpError(400, 'bad attachment name');
      send(res, 200, 'text/plain; charset=utf-8', `ambrisa attachment ${name}\n`,
        { 'content-disposition': `attachment; filename="${name}"` });
    } else if (path === '/script-click') {
      html(scriptClickPage());
    } else if (path === '/frame-navigate') {
      const to = query.get('to');
      if (!to) throw new HttpError(400, 'to is required');
      html(frameNavigatePage({ to }));
    } else if (path === '/frame') {
      html(framePage({ mainOrigin: mainOrigin() }));
    } else if (path === '/caller-spy') {
      html(callerSpyPage());
    } else if (simplePage(path)) {
      html(simplePage(path));
    } else if (LINK_PATH.test(path)) {
      html(linkPathPage({ path }));
    } else {
      throw new HttpError(404, 'not found');
    }
  }

  return async function handle(req, res) {
    try {
      const target = req.url || '';
      if (!target.startsWith('/')) throw new HttpError(400, 'bad request target');
      const q = target.indexOf('?');
      const path = q < 0 ? target : target.slice(0, q);
      const query = new URLSearchParams(q < 0 ? '' : target.slice(q + 1));

      if (path.startsWith('/__test/')) {
        await testControl(req, res, path);
        return;
      }

      state.requests.push({
        method: req.method,
        path: target,
        port: req.socket.localPort,
        time: Date.now(),
        headers: { accept: req.headers.accept ?? null, 'user-agent': req.headers['user-agent'] ?? null },
      });
      const { delay = {}, refuse = [], status = {} } = state.config;
      if (refuse.includes(path)) {
        req.socket.destroy();
        return;
      }
      if (delay[path] > 0) await new Promise((resolve) => setTimeout(resolve, delay[path]));
      if (status[path]) {
        send(res, status[path], 'text/plain; charset=utf-8', `status ${status[path]} set by the test\n`);
        return;
      }
      await servicePage(req, res, path, query);
    } catch (err) {
      const code = err instanceof HttpError ? err.status : 500;
      if (code === 500) console.error('dev-service:', err);
      if (res.headersSent || res.destroyed) {
        res.destroy();
        return;
      }
      sendJson(res, code, { error: err.message }, { 'access-control-allow-origin': '*' });
    }
  };
}
