#!/usr/bin/env node
// Bundles the embedded pages under web/ into one flat output folder:
//   node tools/build-pages.mjs --out DIR --origin https://host:port
// The service origin is baked in as the constant SERVICE_ORIGIN, because the
// pages run under a content-security policy that allows no other way in.
import { copyFile, mkdir, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import * as esbuild from 'esbuild';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// folder under web/ -> its html and its entry script (output keeps the names)
const PAGES = [
  { name: 'index', html: 'index.html', script: 'start.js' },
  { name: 'quick', html: 'quick.html', script: 'quick.js' },
  { name: 'capture', html: 'capture.html', script: 'capture.js' },
  { name: 'computer', html: 'computer.html', script: 'computer.js' },
];

function fail(message) {
  console.error(`build-pages: ${message}`);
  process.exit(1);
}

function readOptions() {
  let values;
  try {
    ({ values } = parseArgs({
      options: { out: { type: 'string' }, origin: { type: 'string' } },
      strict: true,
    }));
  } catch (err) {
    fail(`${err.message}\nusage: node tools/build-pages.mjs --out DIR --origin https://host[:port]`);
  }
  if (!values.out) fail('missing --out DIR');
  if (!values.origin) fail('missing --origin (for example https://127.0.0.1:47443)');
  return { out: path.resolve(values.out), origin: checkedOrigin(values.origin) };
}

// The pages append paths to the origin, so anything beyond scheme://host:port
// would produce broken or surprising URLs.
function checkedOrigin(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    fail(`--origin is not a URL: ${JSON.stringify(text)}`);
  }
  if ((url.protocol !== 'https:' && url.protocol !== 'http:') || url.origin !== text) {
    fail(`--origin must be a bare origin like https://127.0.0.1:47443, got ${JSON.stringify(text)}`);
  }
  return text;
}

async function exists(file) {
  try {
    await stat(file);
    return true;
  } catch {
    return false;
  }
}

async function buildPage(page, { out, origin }) {
  const dir = path.join(ROOT, 'web', page.name);
  for (const file of [page.html, page.script]) {
    if (!(await exists(path.join(dir, file)))) fail(`web/${page.name}/${file} is missing`);
  }
  let result;
  try {
    result = await esbuild.build({
      absWorkingDir: ROOT,
      entryPoints: [path.join(dir, page.script)],
      bundle: true,
      format: 'iife',
      minify: true,
      target: 'es2020',
      sourcemap: false,
      legalComments: 'none',
      charset: 'utf8',
      define: { SERVICE_ORIGIN: JSON.stringify(origin) },
      write: false,
      logLevel: 'silent',
    });
  } catch (err) {
    const details = (err.errors ?? [])
      .map((e) => `  ${e.location ? `${e.location.file}:${e.location.line}: ` : ''}${e.text}`)
      .join('\n');
    fail(`bundling web/${page.name}/${page.script} failed\n${details || err.message}`);
  }
  await writeFile(path.join(out, page.script), result.outputFiles[0].contents);
  await copyFile(path.join(dir, page.html), path.join(out, page.html));
  return [page.html, page.script];
}

const options = readOptions();
await mkdir(options.out, { recursive: true });
const written = [];
for (const page of PAGES) {
  if (await exists(path.join(ROOT, 'web', page.name))) {
    written.push(...(await buildPage(page, options)));
  }
}
if (written.length === 0) fail('no page folders found under web/');
console.log(`build-pages: wrote ${written.join(', ')} to ${options.out}`);
