// The desktop's page bridge. Without it the overlay has nothing to show and nowhere to send.
export function hasBridge() {
  const bridge = window.AmbrisaDesktop;
  return !!bridge && typeof bridge.invoke === 'function';
}

// Resolves with the command's answer; rejects when the desktop refuses or there is no bridge.
export function invoke(command, args = {}) {
  if (!hasBridge()) return Promise.reject(new Error('no bridge'));
  try {
    return Promise.resolve(window.AmbrisaDesktop.invoke(command, args));
  } catch (err) {
    return Promise.reject(err);
  }
}
