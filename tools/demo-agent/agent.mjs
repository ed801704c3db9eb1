// The agent's state and its answer to each message from the desktop. Turns run in the
// background (turn.mjs); messages are handled one after another in the order they arrive.
import { projectDiff } from './git.mjs';
import { playFeed } from './feed.mjs';
import { FileSearch } from './file-search.mjs';
import { log } from './protocol.mjs';
import { Sessions } from './sessions.mjs';
import { Terminal } from './terminal.mjs';
import { runTurn } from './turn.mjs';
import { Vault } from './vault.mjs';

export const EMAIL = 'demo@example.com';
export const REFUSED_KEY = 'bad-key';
export const LOCKED_KEY = 'locked-key';
export const MODES = ['scout', 'forge', 'auto'];
export const LEVELS = ['low', 'medium', 'high'];
export const MODELS = [
  { id: 'demo-swift', name: 'Demo Swift', vision: true },
  { id: 'demo-deep', name: 'Demo Deep', vision: true },
  { id: 'demo-plain', name: 'Demo Plain (no pictures)', vision: false },
];
export const COMMANDS = [
  { name: 'help', description: 'List the commands' },
  { name: 'diff', description: 'Show the uncommitted changes of the folder' },
  { name: 'rewind', description: 'Go back to one of your earlier messages' },
  { name: 'new', description: 'Start a new conversation' },
  { name: 'vault', description: 'Unlock the vault' },
  { name: 'goal', description: 'Set a goal: /goal <text>, /goal pause, /goal resume, /goal clear' },
  { name: 'btw', description: 'An aside that leaves the conversation alone: /btw <question>' },
];
// Prompts offered by name; "/<name>" sends the description as the prompt.
export const PRESETS = {
  explain: 'Explain how this project folder is laid out',
  plan: 'Make a plan before changing anything',
  review: 'Review the files of this folder and point out problems',
};
const CONTEXT_MAX = 200000;
const STARTING_BALANCE = 25;
const COST_PER_TURN = 0.0042;

const text = (value) => (typeof value === 'string' ? value : '');

export class Agent {
  constructor({ out, root, config }) {
    this.out = out;
    this.root = root;
    this.config = config;
    this.signedIn = false;
    this.mode = 'forge';
    this.model = MODELS[0].id;
    this.reasoning = 'medium';
    this.web = false;
    this.browser = false;
    this.goal = null;
    this.goalPaused = false;
    this.cost = 0;
    this.sessions = new Sessions(config.stateDir, log);
    this.vault = new Vault(config.vaultPassword);
    this.search = new FileSearch(root);
    this.terminal = new Terminal(root, out, () => this.search.forget());
    this.turn = null;
    this.queue = [];
    this.lastPrompt = null;
    this.counter = 0;
    this.chain = Promise.resolve();
  }

  get vision() {
    return MODELS.find((m) => m.id === this.model).vision;
  }

  nextId(prefix) {
    return `${prefix}-${++this.counter}`;
  }

  send(message) {
    return this.out.send(message);
  }

  start() {
    if (this.config.signedIn) this.signIn();
    else this.send({ type: 'auth.needed' });
  }

  receive(message) {
    this.chain = this.chain.then(() => this.handle(message)).catch((err) => {
      log(`handling ${message.type} failed: ${err.stack ?? err}`);
      this.send({ type: 'error', text: `The demo agent could not handle “${message.type}”: ${err.message}` });
    });
  }

  async handle(message) {
    const handler = HANDLERS[message.type];
    if (!handler) {
      log(`ignored a message of unknown type ${JSON.stringify(message.type)}`);
      return;
    }
    if (!this.signedIn && message.type !== 'login' && message.type !== 'noop') {
      this.send({ type: 'auth.needed' });
      return;
    }
    await handler.call(this, message);
  }

  // Stops the turn and the commands; resolves once they have ended.
  async shutdown() {
    this.queue = [];
    await Promise.all([this.stopTurn(), this.terminal.shutdown()]);
  }

  signIn() {
    this.signedIn = true;
    this.send({
      type: 'ready',
      sessions: this.sessions.items(),
      commands: COMMANDS,
      presets: PRESETS,
      models: MODELS.map(({ id, name }) => ({ id, name })),
      model: this.model,
      email: EMAIL,
      mode: this.mode,
    });
    this.sendSettings();
    this.send({ type: 'presets', items: PRESETS });
    this.send({ type: 'commands', items: COMMANDS, presets: PRESETS });
  }

  sendSettings() {
    const used = 1500 + Math.round(this.sessions.current.messages.reduce((sum, m) => sum + m.text.length, 0) / 4);
    this.send({
      type: 'settings',
      mode: this.mode,
      model: this.model,
      levels: LEVELS,
      reasoning: this.reasoning,
      web: this.web,
      browser: this.browser,
      vault: this.vault.shown,
      context: { used, max: CONTEXT_MAX },
      cost_usd: Math.round(this.cost * 10000) / 10000,
      balance_usd: Math.round((STARTING_BALANCE - this.cost) * 10000) / 10000,
      ...(this.goal === null ? {} : { goal: this.goal }),
      goal_paused: this.goalPaused,
      vision: this.vision,
    });
  }

  // echo: send the "user" message; record: add the prompt to the conversation.
  startTurn(prompt, { echo = true, record = true } = {}) {
    if (echo) this.send({ type: 'user', text: prompt.text, images: prompt.images.length, queued: false });
    if (record) this.sessions.add('user', prompt.text);
    this.lastPrompt = prompt;
    const turn = { controller: new AbortController(), session: this.sessions.current, card: null, openCard: null, follow: true };
    this.turn = turn;
    turn.done = runTurn(this, turn, prompt).then(() => {
      if (this.turn === turn) this.turn = null;
      this.cost += COST_PER_TURN;
      this.sendSettings();
      if (turn.follow && this.queue.length > 0) this.startTurn(this.queue.shift(), { echo: false });
    });
  }

  // Stops the running turn without starting the queued ones; resolves once it has ended.
  async stopTurn() {
    const { turn } = this;
    if (!turn) return;
    turn.follow = false;
    turn.controller.abort();
    await turn.done;
  }

  // Ends whatever runs before the conversation changes under it.
  async stopAll() {
    this.queue = [];
    await this.stopTurn();
  }

  async runCommand(line) {
    const [, name = '', rest = ''] = /^\/?(\S*)\s*([\s\S]*)$/.exec(line.trim());
    const argument = rest.trim();
    // A benchmark's switch, not a command anyone is offered: absent unless the feeds are set up.
    if (name === 'feed' && this.config.feedDir !== null) {
      await playFeed(this.out, this.config.feedDir, argument);
      return;
    }
    switch (name) {
      case 'help': {
        const lines = COMMANDS.map((c) => `/${c.name} — ${c.description}`)
          .concat(Object.entries(PRESETS).map(([preset, description]) => `/${preset} — ${description}`));
        this.send({ type: 'info', text: lines.join('\n') });
        return;
      }
      case 'diff': {
        const changes = await projectDiff(this.root);
        if (changes) this.send({ type: 'diff', ...changes });
        else this.send({ type: 'info', text: 'This folder is not a git repository, so there is no diff to show.' });
        return;
      }
      case 'rewind':
        this.send({ type: 'rewind.list', items: this.sessions.userMessages() });
        return;
      case 'new':
        await this.reset();
        return;
      case 'vault':
        if (this.vault.unlocked) this.send({ type: 'info', text: 'The vault is already unlocked.' });
        else this.send({ type: 'vault.needed' });
        return;
      case 'goal':
        this.setGoal(argument);
        return;
      case 'btw':
        if (argument === '') this.send({ type: 'error', text: 'Write the aside after /btw.' });
        else this.send({ type: 'info', kind: 'btw', text: `About “${argument}”: the demo agent has no real answer, and the conversation is left as it was.` });
        return;
      default:
        if (Object.hasOwn(PRESETS, name)) {
          await this.prompt({ text: PRESETS[name] });
          return;
        }
        this.send({ type: 'error', text: `Unknown command /${name}. /help lists the commands.` });
    }
  }

  setGoal(argument) {
    if (argument === 'clear') {
      this.goal = null;
      this.goalPaused = false;
    } else if (argument === 'pause' || argument === 'resume') {
      if (this.goal === null) {
        this.send({ type: 'error', text: 'There is no goal; set one with /goal <text>.' });
        return;
      }
      this.goalPaused = argument === 'pause';
    } else if (argument === '') {
      this.send({ type: 'info', text: this.goal === null ? 'There is no goal.' : `The goal is “${this.goal}”${this.goalPaused ? ' (paused)' : ''}.` });
      return;
    } else {
      this.goal = argument;
      this.goalPaused = false;
    }
    this.sendSettings();
  }

  async prompt(message) {
    const prompt = {
      text: text(message.text),
      images: Array.isArray(message.images) ? message.images.filter((image) => image && typeof image === 'object') : [],
    };
    // What the user types into the composer arrives as a prompt, slash commands included.
    const slash = /^\/(\S+)\s*([\s\S]*)$/.exec(prompt.text.trim());
    if (slash && prompt.images.length === 0) {
      const [, name, rest] = slash;
      const preset = name === 'presets' ? /^(\S+)\s*([\s\S]*)$/.exec(rest) : null;
      if (preset && Object.hasOwn(PRESETS, preset[1])) {
        return this.prompt({ ...message, text: preset[2] ? `${PRESETS[preset[1]]}\n\n${preset[2]}` : PRESETS[preset[1]] });
      }
      if (COMMANDS.some((c) => c.name === name) || Object.hasOwn(PRESETS, name)) return this.runCommand(prompt.text);
    }
    if (prompt.text.trim() === '' && prompt.images.length === 0) {
      this.send({ type: 'error', text: 'The prompt is empty.' });
      return;
    }
    if (this.turn && message.now !== true) {
      this.queue.push(prompt);
      this.send({ type: 'user', text: prompt.text, images: prompt.images.length, queued: true });
      return;
    }
    await this.stopTurn();
    this.startTurn(prompt);
  }

  async reset() {
    await this.stopAll();
    this.sessions.reset();
    this.send({ type: 'reset' });
    this.sendSettings();
  }
}

// One handler per message type from the desktop; `this` is the agent.
const HANDLERS = {
  noop() {},

  login(message) {
    const key = text(message.key).trim();
    if (key === '') this.send({ type: 'auth.error', text: 'Enter a key to sign in.' });
    else if (key === REFUSED_KEY) this.send({ type: 'auth.error', text: 'The key was not accepted.' });
    else if (key === LOCKED_KEY) this.send({ type: 'locked', email: EMAIL });
    else this.signIn();
  },

  prompt(message) {
    return this.prompt(message);
  },

  retry() {
    if (this.turn) this.send({ type: 'notice', text: 'A turn is running; wait for it or stop it first.' });
    else if (!this.lastPrompt) this.send({ type: 'notice', text: 'There is nothing to retry.' });
    else this.startTurn(this.lastPrompt, { echo: false, record: false });
  },

  approval(message) {
    const card = this.turn?.card;
    if (card?.kind === 'approval' && card.id === message.id) card.settle(message);
    else log(`no approval is waiting under id ${JSON.stringify(message.id)}`);
  },

  answer(message) {
    const card = this.turn?.card;
    if (card?.kind === 'answer' && card.id === message.id) card.settle(text(message.text));
    else log(`no question is waiting under id ${JSON.stringify(message.id)}`);
  },

  async cancel() {
    const dropped = this.queue.length;
    this.queue = [];
    await Promise.all([this.stopTurn(), this.terminal.stop()]);
    if (dropped > 0) this.send({ type: 'notice', text: `Dropped ${dropped} queued ${dropped === 1 ? 'prompt' : 'prompts'}.` });
  },

  mode(message) {
    if (!MODES.includes(message.mode)) {
      this.send({ type: 'error', text: `Unknown mode ${JSON.stringify(message.mode)}.` });
      return;
    }
    this.mode = message.mode;
    this.sendSettings();
  },

  model(message) {
    if (!MODELS.some((m) => m.id === message.id)) {
      this.send({ type: 'error', text: `Unknown model ${JSON.stringify(message.id)}.` });
      return;
    }
    this.model = message.id;
    this.send({ type: 'model', id: this.model });
    this.sendSettings();
  },

  set(message) {
    const { key, value } = message;
    if (key === 'reasoning' && LEVELS.includes(value)) this.reasoning = value;
    else if ((key === 'web' || key === 'browser') && typeof value === 'boolean') this[key] = value;
    else {
      this.send({ type: 'error', text: `Cannot set ${JSON.stringify(key)} to ${JSON.stringify(value)}.` });
      return;
    }
    this.sendSettings();
  },

  reset() {
    return this.reset();
  },

  async resume(message) {
    if (!this.sessions.all.has(message.id)) {
      this.send({ type: 'error', text: 'There is no conversation with that id.' });
      return;
    }
    await this.stopAll();
    const session = this.sessions.resume(message.id);
    this.send({ type: 'resumed', id: session.id, messages: session.messages });
    this.sendSettings();
  },

  sessions() {
    this.send({ type: 'sessions', items: this.sessions.items(), current: this.sessions.current.id });
  },

  commands() {
    this.send({ type: 'commands', items: COMMANDS, presets: PRESETS });
  },

  command(message) {
    return this.runCommand(text(message.text));
  },

  shell(message) {
    const command = text(message.command);
    if (command.trim() === '') this.send({ type: 'error', text: 'The command is empty.' });
    else this.terminal.run(command);
  },

  vault(message) {
    if (this.vault.unlock(message.password)) {
      this.send({ type: 'vault.ok' });
      this.sendSettings();
    } else {
      this.send({ type: 'vault.error', text: 'That password does not open the vault.' });
    }
  },

  'vault.lock'() {
    this.vault.lock();
    this.sendSettings();
  },

  async files(message) {
    this.send({ type: 'files', items: await this.search.search(text(message.query)) });
  },

  async rewind(message) {
    const target = this.sessions.current.messages[message.index];
    if (!Number.isInteger(message.index) || target?.role !== 'user') {
      this.send({ type: 'error', text: 'There is no message of yours at that place.' });
      return;
    }
    await this.stopAll();
    const draft = this.sessions.rewind(message.index);
    const session = this.sessions.current;
    this.send({ type: 'resumed', id: session.id, messages: session.messages, draft });
    this.sendSettings();
  },
};
