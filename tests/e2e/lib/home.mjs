// Throw-away home directories, so the program under test never sees the real user's settings,
// and a recorder that stands in for the system browser and mail program.
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const homes = [];
process.on('exit', () => {
  if (process.env.AMBRISA_E2E_KEEP) return;
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

/** The environment variables that point a program at `home`. */
export function homeEnv(home) {
  return {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
  };
}

/**
 * A fresh HOME with its XDG directories (XDG_RUNTIME_DIR with mode 0700, as programs expect).
 * Returns its path; it is removed when the test process exits unless AMBRISA_E2E_KEEP is set.
 */
export function tmpHome() {
  const home = mkdtempSync(join(tmpdir(), 'ambrisa-e2e-home-'));
  homes.push(home);
  const env = homeEnv(home);
  for (const key of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME']) mkdirSync(env[key], { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  chmodSync(env.XDG_RUNTIME_DIR, 0o700); // mkdir's mode is filtered by the umask
  return home;
}

const RECORDER = 'ambrisa-test-recorder';
const SCHEMES = ['mailto', 'http', 'https'];

const shellQuote = (s) => `'${s.replaceAll("'", "'\\''")}'`;

/**
 * Makes a recorder the default handler of mailto:, http: and https: links for programs that run
 * with homeEnv(home): each address they open is appended as a line to <home>/opened.txt.
 * Returns homeEnv(home).
 */
export function recorderEnv(home) {
  const env = homeEnv(home);
  const script = join(home, '.local', 'bin', RECORDER);
  mkdirSync(join(home, '.local', 'bin'), { recursive: true });
  writeFileSync(script, `#!/bin/sh\nfor arg in "$@"; do printf '%s\\n' "$arg" >>${shellQuote(join(home, 'opened.txt'))}; done\n`, { mode: 0o755 });

  const mimeTypes = SCHEMES.map((s) => `x-scheme-handler/${s}`);
  const apps = join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, `${RECORDER}.desktop`), [
    '[Desktop Entry]',
    'Type=Application',
    'Name=Ambrisa test recorder',
    // Unquoted: xdg-open's own parser does not take quotes off. Temporary paths hold no blanks.
    `Exec=${script} %u`,
    'NoDisplay=true',
    'Terminal=false',
    `MimeType=${mimeTypes.join(';')};`,
    '',
  ].join('\n'));
  const associations = mimeTypes.map((t) => `${t}=${RECORDER}.desktop`).join('\n');
  writeFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${associations}\n\n[Added Associations]\n${associations.replaceAll('.desktop', '.desktop;')}\n`);
  return env;
}

/** The addresses the recorder has been asked to open so far, oldest first. */
export function readOpened(home) {
  try {
    return readFileSync(join(home, 'opened.txt'), 'utf8').split('\n').filter(Boolean);
  } catch (err) {
    if (err.code === 'ENOENT') return [];
    throw err;
  }
}
