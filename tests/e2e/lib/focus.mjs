// Waiting for one of the program's windows to be in front with the keyboard focus, as both the
// program and the window manager see it.
import { windowState } from './control.mjs';
import { waitFor } from './wait.mjs';
import { activeWindow } from './x11.mjs';

export const MAIN_TITLE = 'Ambrisa';
export const QUICK_TITLE = 'Ambrisa quick ask';

/**
 * Resolves to the window's state once it is visible, focused by the program's account, and the
 * window manager's active window belongs to the program and carries `title`.
 */
export const focusedWindow = (app, label, title) => waitFor(async () => {
  const w = await windowState(app.controlSocket, label);
  if (!(w.visible && w.focused)) return false;
  const active = await activeWindow();
  return active?.pid === app.pid && active.name === title && w;
}, { what: `${label} window in front with the focus` });

export const focusedMain = (app) => focusedWindow(app, 'main', MAIN_TITLE);
export const focusedQuick = (app) => focusedWindow(app, 'quick', QUICK_TITLE);

export const hiddenWindow = (app, label) => waitFor(async () => !(await windowState(app.controlSocket, label)).visible,
  { what: `${label} window hidden` });
