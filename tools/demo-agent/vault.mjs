// The demo vault: locked until the user gives its password. Prompts about secrets wait for it.
import { createHash, timingSafeEqual } from 'node:crypto';

const digest = (text) => createHash('sha256').update(String(text), 'utf8').digest();

export class Vault {
  constructor(password) {
    this.expected = digest(password);
    this.unlocked = false;
    this.waiters = new Set();
  }

  // What the settings show: null while locked.
  get shown() {
    return this.unlocked ? 'unlocked' : null;
  }

  unlock(password) {
    if (typeof password !== 'string' || !timingSafeEqual(digest(password), this.expected)) return false;
    this.unlocked = true;
    for (const wake of this.waiters) wake();
    this.waiters.clear();
    return true;
  }

  lock() {
    this.unlocked = false;
  }

  // Resolves once the vault is unlocked; rejects when the signal aborts first.
  whenUnlocked(signal) {
    if (this.unlocked) return Promise.resolve();
    if (signal.aborted) return Promise.reject(signal.reason);
    return new Promise((resolve, reject) => {
      const wake = () => {
        signal.removeEventListener('abort', onAbort);
        resolve();
      };
      const onAbort = () => {
        this.waiters.delete(wake);
        reject(signal.reason);
      };
      signal.addEventListener('abort', onAbort, { once: true });
      this.waiters.add(wake);
    });
  }
}
