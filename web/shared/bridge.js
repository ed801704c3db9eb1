// The desktop's page bridge, when there is one. Without it the page still works as a form.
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
