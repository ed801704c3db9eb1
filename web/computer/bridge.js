// The two ways out of the page: a native command, and a message for the current folder's agent.
import { hasBridge, invoke } from '../shared/bridge.js';
import { state } from './state.js';

export function call(command, args = {}) {
  if (!hasBridge()) return Promise.reject(new Error('no ipc'));
  return invoke(command, args);
}

export function send(msg) {
  return sendTo(state.folder, msg);
}

// For the agent of one folder, whichever is current by then.
export function sendTo(folder, msg) {
  if (folder === null) return Promise.reject(new Error('no folder'));
  return call('computer_send', { folder, msg });
}

// For sends whose failure the user does not need to see.
export function sendQuietly(msg) {
  send(msg).catch(() => {});
}

export function errorText(err) {
  return typeof err?.message === 'string' ? err.message : String(err);
}
