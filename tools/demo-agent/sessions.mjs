// Conversations kept in memory, and in <state dir>/sessions.json when a state folder is given.
import { randomUUID } from 'node:crypto';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { shorten } from './script.mjs';

export class Sessions {
  constructor(stateDir, onProblem = () => {}) {
    this.file = stateDir ? path.join(stateDir, 'sessions.json') : null;
    this.onProblem = onProblem;
    this.all = new Map();
    this.listChanged = false; // a conversation began or was renamed since the list was last sent
    this.load();
    this.current = this.create();
  }

  load() {
    if (!this.file) return;
    let saved;
    try {
      saved = JSON.parse(readFileSync(this.file, 'utf8'));
    } catch (err) {
      if (err.code !== 'ENOENT') this.onProblem(`could not read ${this.file}: ${err.message}`);
      return;
    }
    for (const session of Array.isArray(saved) ? saved : []) {
      if (typeof session?.id === 'string' && Array.isArray(session.messages)) {
        this.all.set(session.id, { alwaysWrite: false, ...session });
      }
    }
  }

  save() {
    if (!this.file) return;
    const kept = [...this.all.values()].filter((s) => s.messages.length > 0)
      .map(({ id, title, updated_at, messages }) => ({ id, title, updated_at, messages }));
    try {
      mkdirSync(path.dirname(this.file), { recursive: true });
      writeFileSync(`${this.file}.tmp`, JSON.stringify(kept));
      renameSync(`${this.file}.tmp`, this.file);
    } catch (err) {
      this.onProblem(`could not save ${this.file}: ${err.message}`);
    }
  }

  create() {
    const session = { id: randomUUID(), title: 'New conversation', updated_at: new Date().toISOString(), messages: [], alwaysWrite: false };
    this.all.set(session.id, session);
    return session;
  }

  // A fresh, empty conversation becomes the current one.
  reset() {
    if (this.current.messages.length === 0) this.all.delete(this.current.id);
    this.current = this.create();
    return this.current;
  }

  resume(id) {
    const session = this.all.get(id);
    if (!session) return null;
    if (this.current !== session && this.current.messages.length === 0) this.all.delete(this.current.id);
    this.current = session;
    return session;
  }

  add(role, text, session = this.current) {
    const { title } = session;
    if (session.messages.length === 0) this.listChanged = true;
    if (role === 'user' && !session.messages.some((m) => m.role === 'user')) session.title = shorten(text, 60) || 'Pictures';
    if (session.title !== title) this.listChanged = true;
    session.messages.push({ role, text });
    session.updated_at = new Date().toISOString();
    this.save();
  }

  // Conversations with at least one message, the most recent first.
  items() {
    return [...this.all.values()]
      .filter((s) => s.messages.length > 0)
      .sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : 0))
      .map(({ id, title, updated_at }) => ({ id, title, updated_at }));
  }

  // Answers whether the list of items() changed since the last call: a conversation began or got
  // its title. The desktop's list shows only what the agent sends.
  takeListChange() {
    const changed = this.listChanged;
    this.listChanged = false;
    return changed;
  }

  // The user's messages with their place in the conversation, for picking a rewind point.
  userMessages() {
    return this.current.messages
      .map((m, index) => ({ index, role: m.role, text: m.text }))
      .filter((m) => m.role === 'user')
      .map(({ index, text }) => ({ index, text }));
  }

  // Cuts the current conversation before message `index` (a user message) and returns that
  // message's text, or null when index names no user message.
  rewind(index) {
    const message = Number.isInteger(index) ? this.current.messages[index] : undefined;
    if (!message || message.role !== 'user') return null;
    this.current.messages.splice(index);
    this.current.updated_at = new Date().toISOString();
    this.save();
    return message.text;
  }
}
