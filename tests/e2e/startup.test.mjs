// Start-up, the start page's probe and the single instance, in the real program.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { promisify } from 'node:util';
import {
  e2eTest, evalIn, waitForMainPath, startApp, startService, tmpHome, waitFor, windowState, clickAt, sleep,
  homeEnv, windowsOfPid, webProcesses, rootPixels, MAIN_TITLE,
} from './lib/harness.mjs';
import { repoRoot } from './lib/paths.mjs';

const run = promisify(execFile);

let service;
before(async () => { service = await startService(); });
after(async () => { await service?.stop(); });

const onPath = (app, path) => waitForMainPath(app, service, path);

e2eTest('starts, probes the service and shows its chat page with the bridge', async () => {
  await service.reset();
  const app = startApp({ home: tmpHome() });
  try {
    const w = await onPath(app, '/chat');
    assert.equal(w.visible, true);
    const requests = await service.requests();
    assert.ok(requests.some((r) => r.path === '/robots.txt'), 'the start page probed the service');
    const info = await waitFor(async () => (await service.records())
      .find((r) => r.kind === 'bridge' && r.command === 'desktop_info'), { what: 'desktop_info record' });
    assert.equal(info.ok, true);
    assert.deepEqual(Object.keys(info.value), ['version', 'platform', 'quick_shortcut', 'capture', 'update', 'updating', 'update_by']);
    assert.equal(info.value.update_by, 'self', 'a build that is not package-managed updates itself');
    // The start page is gone from the history: it was replaced, not pushed.
    assert.equal(await evalIn(app.controlSocket, 'main', 'history.length'), 1);
  } finally {
    await app.kill();
  }
});

e2eTest('with the service down the offline panel shows, and Try again moves on once it is back', async () => {
  await service.stop();
  const app = startApp({ home: tmpHome() });
  try {
    await waitFor(async () => {
      const w = await windowState(app.controlSocket);
      return w.url?.startsWith('app://') && await evalIn(app.controlSocket, 'main',
        "!document.getElementById('m').hidden");
    }, { timeout: 20000, what: 'offline panel' });
    assert.equal(await evalIn(app.controlSocket, 'main', "document.getElementById('b').textContent"),
      'Try again');
    service = await startService();
    // The button is the panel's last element; click it where the user would.
    const w = await windowState(app.controlSocket);
    const box = await evalIn(app.controlSocket, 'main',
      "(() => { const r = document.getElementById('b').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    await clickAt(w.x + Math.round(box[0]), w.y + Math.round(box[1]));
    await onPath(app, '/chat');
  } finally {
    await app.kill();
  }
});

e2eTest('"--hidden" builds the main window without showing it; other spellings show it', async () => {
  const hidden = startApp({ home: tmpHome(), args: ['--hidden'] });
  try {
    await onPath(hidden, '/chat');  // the page still loads behind the scenes
    assert.equal((await windowState(hidden.controlSocket)).visible, false);
  } finally {
    await hidden.kill();
  }
  const shown = startApp({ home: tmpHome(), args: ['-hidden', '--HIDDEN'] });
  try {
    assert.equal((await onPath(shown, '/chat')).visible, true);
  } finally {
    await shown.kill();
  }
});

e2eTest('a start link selects the start address through the start page', async () => {
  for (const [link, path] of [['ambrisa://settings', '/settings'], ['ambrisa://a//b', '/chat'],
    ['ambrisa:////evil.example', '/chat'], ['ambrisa://computer', '/computer']]) {
    await service.reset();
    const app = startApp({ home: tmpHome(), args: [link] });
    try {
      await onPath(app, path);
      const paths = (await service.requests()).map((r) => r.path);
      assert.ok(paths.indexOf('/robots.txt') < paths.indexOf(path), `${link}: probed before loading`);
    } finally {
      await app.kill();
    }
  }
});

e2eTest('a second start hands over: no link brings the window up, a link navigates', async () => {
  const home = tmpHome();
  const app = startApp({ home, args: ['--hidden'] });
  try {
    await onPath(app, '/chat');
    assert.equal((await windowState(app.controlSocket)).visible, false);

    const second = startApp({ home, args: [] });
    assert.equal((await second.exited).code, 0);
    await waitFor(async () => {
      const w = await windowState(app.controlSocket);
      return w.visible && w.focused;
    }, { what: 'main window up and focused after a second start' });

    const third = startApp({ home, args: ['ambrisa://settings'] });
    assert.equal((await third.exited).code, 0);
    const w = await onPath(app, '/settings');
    assert.equal(w.visible, true);
    await sleep(300);
    assert.equal(app.running, true, 'the first instance runs on');
  } finally {
    await app.kill();
  }
});

e2eTest('a second start with a garbled link of ours brings the main window up on the chat page', async () => {
  const home = tmpHome();
  const app = startApp({ home, args: ['--hidden', 'ambrisa://settings'] });
  try {
    await onPath(app, '/settings');
    assert.equal((await windowState(app.controlSocket)).visible, false);

    // A blank inside the address: not a well-formed link, but one of ours.
    const second = startApp({ home, args: ['ambrisa://a b'] });
    assert.equal((await second.exited).code, 0);
    await onPath(app, '/chat');
    await waitFor(async () => {
      const w = await windowState(app.controlSocket);
      return w.visible && w.focused;
    }, { what: 'main window up and focused on the chat page' });
  } finally {
    await app.kill();
  }
});

/**
 * The pictures in a window's _NET_WM_ICON, as the taskbar and the window switcher read them:
 * [{width, height, opaque (pixels with any alpha)}].
 */
async function wmIcons(windowId) {
  // The format forces plain numbers, where xprop would draw the icons as text; -len lifts its
  // limit on how much of a property it reads.
  const { stdout } = await run('xprop', ['-len', '16777216', '-id', String(windowId), '-notype', '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON'],
    { maxBuffer: 64 * 1024 * 1024 });
  const numbers = (stdout.split('=')[1] ?? '').split(',').map((n) => Number(n.trim())).filter((n) => !Number.isNaN(n));
  const icons = [];
  for (let i = 0; i + 2 <= numbers.length;) {
    const [width, height] = numbers.slice(i, i + 2);
    const pixels = numbers.slice(i + 2, i + 2 + width * height);
    assert.equal(pixels.length, width * height, 'the property holds whole pictures');
    icons.push({ width, height, opaque: pixels.filter((argb) => argb >>> 24 !== 0).length });
    i += 2 + width * height;
  }
  return icons;
}

e2eTest('the main window carries the program icon, and the icon theme has it by name', async () => {
  const home = tmpHome();
  const app = startApp({ home });
  try {
    await onPath(app, '/chat');
    const [main] = (await windowsOfPid(app.pid)).filter((w) => w.name === MAIN_TITLE && w.viewable);
    assert.ok(main, 'the main window is on the screen');
    const icons = await wmIcons(main.id);
    assert.deepEqual(icons.map((i) => i.width).sort((a, b) => a - b), [32, 64, 128, 256]);
    for (const icon of icons) {
      assert.equal(icon.height, icon.width);
      assert.ok(icon.opaque > 0, `the ${icon.width} px picture is not empty`);
    }

    // The desktop entries name the icon; the theme folder of the user holds every size.
    const theme = join(homeEnv(home).XDG_DATA_HOME, 'icons', 'hicolor');
    for (const [size, source] of [[32, '32x32.png'], [64, '64x64.png'], [128, '128x128.png'], [256, '128x128@2x.png']]) {
      const installed = join(theme, `${size}x${size}`, 'apps', 'com.ambrisa.desktop.png');
      assert.ok(readFileSync(installed).equals(readFileSync(join(repoRoot, 'icons', source))),
        `${installed} is ${source}`);
    }
  } finally {
    await app.kill();
  }
});

/**
 * Builds fixtures/env-watch, which reports the program's changes to the GL variables and has GLib
 * start worker threads as GTK starts; the environment that loads it.
 */
async function envWatch(home) {
  const library = join(home, 'env-watch.so');
  await run('cc', ['-shared', '-fPIC', '-o', library, join(repoRoot, 'tests', 'e2e', 'fixtures', 'env-watch', 'env-watch.c'), '-ldl']);
  return {
    LD_PRELOAD: library,
    GTK_MODULES: library,
    // A sanitized build wants its runtime first among the libraries; the fixture goes before it.
    ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'verify_asan_link_order=0'].filter(Boolean).join(':'),
  };
}

e2eTest('the UI process loads no GL driver, draws its pages all the same, and hands on the environment it was given, changed only while it ran alone', async () => {
  // A value of the user's own for a variable the program changes while GTK starts.
  const mesa = '/usr/share/glvnd/egl_vendor.d/50_mesa.json';
  const home = tmpHome();
  const app = startApp({ home, env: { __EGL_VENDOR_LIBRARY_FILENAMES: mesa, ...await envWatch(home) } });
  try {
    await onPath(app, '/chat');
    // Each variable is changed and put back while the process has no thread but its first; GTK's
    // start-up brings GLib's worker threads, which may read the environment as it changes.
    const watched = app.stderr.filter((line) => line.startsWith(`env-watch ${app.pid} `))
      .map((line) => line.slice(`env-watch ${app.pid} `.length));
    const gdkGlBack = process.env.GDK_GL ? 'set GDK_GL' : 'unset GDK_GL';
    const module = watched.findIndex((line) => line.startsWith('module '));
    assert.ok(module >= 0 && !watched[module].endsWith(' threads=1'), `GTK started threads: ${watched}`);
    watched.splice(module, 1);
    assert.deepEqual(watched, [
      'set __EGL_VENDOR_LIBRARY_FILENAMES', 'set __EGL_VENDOR_LIBRARY_FILENAMES', 'set GDK_GL', gdkGlBack,
    ].map((change) => `${change} threads=1`), app.stderr.join('\n'));

    const [main] = (await windowsOfPid(app.pid)).filter((w) => w.name === MAIN_TITLE && w.viewable);
    assert.ok(main, 'the main window is on the screen');
    await sleep(1000);
    const drivers = readFileSync(`/proc/${app.pid}/maps`, 'utf8').split('\n')
      .filter((line) => /_dri\.so|libgallium|libLLVM|libGLX_mesa|libEGL_mesa/.test(line));
    assert.deepEqual(drivers, [], 'no GL driver in the UI process');

    // The chat page's blocks are on the screen: its window shows more than a plain background.
    const root = await rootPixels(process.env.DISPLAY);
    const colours = new Set();
    for (let y = Math.max(main.y, 0); y < Math.min(main.y + main.height, root.height); y += 7) {
      for (let x = Math.max(main.x, 0); x < Math.min(main.x + main.width, root.width); x += 7) {
        const i = (y * root.width + x) * 3;
        colours.add(root.data.readUIntBE(i, 3));
      }
    }
    assert.ok(colours.size >= 4, `the chat page is drawn (${colours.size} colours in its window)`);

    let checked = 0;
    for (const pid of webProcesses(app.pid)) {
      let env;
      try {
        env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      } catch { continue; } // ended meanwhile
      checked += 1;
      assert.ok(env.includes(`__EGL_VENDOR_LIBRARY_FILENAMES=${mesa}`), `web process ${pid} has the user's driver list back`);
      if (!process.env.GDK_GL) assert.ok(!env.some((e) => e.startsWith('GDK_GL=')), `web process ${pid} has no GDK_GL`);
    }
    assert.ok(checked > 0, 'the program runs web processes');
  } finally {
    await app.kill();
  }
});
