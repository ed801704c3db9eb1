#!/usr/bin/env node
// Bundles the demo agent into one CommonJS script for the desktop to start with `node`:
//   node tools/demo-agent/bundle.mjs --out build/resources/cli/ambrisa.js
// A package.json saying "commonjs" is written beside it, because a build folder inside this
// repository would otherwise inherit "type": "module" from the repository's package.json.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import * as esbuild from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));

let out;
try {
  ({ values: { out } } = parseArgs({ options: { out: { type: 'string' } }, strict: true }));
} catch (err) {
  out = undefined;
  console.error(`bundle: ${err.message}`);
}
if (!out) {
  console.error('usage: node tools/demo-agent/bundle.mjs --out FILE');
  process.exit(2);
}
out = path.resolve(out);

try {
  await esbuild.build({
    entryPoints: [path.join(here, 'ambrisa.js')],
    outfile: out,
    bundle: true,
    platform: 'node',
    format: 'cjs',
    target: 'node20',
    legalComments: 'none',
    charset: 'utf8',
    logLevel: 'warning',
  });
} catch (err) {
  console.error(`bundle: esbuild failed: ${err.message}`);
  process.exit(1);
}
await mkdir(path.dirname(out), { recursive: true });
await writeFile(path.join(path.dirname(out), 'package.json'), '{ "type": "commonjs" }\n');
console.log(`bundle: wrote ${out}`);
