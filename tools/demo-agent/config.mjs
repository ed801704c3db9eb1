// Settings read from the environment. The desktop passes its whole environment on, so tests
// script the agent through these variables (README.md lists them).

export const DEFAULT_VAULT_PASSWORD = 'open sesame';
const DEFAULT_DELAY_MS = 40;

function wholeNumber(text, fallback) {
  if (text === undefined || text.trim() === '') return fallback;
  const value = Number(text);
  return Number.isInteger(value) && value >= 0 ? value : fallback;
}

export function readConfig(env = process.env) {
  const crash = env.AMBRISA_DEMO_CRASH;
  const exitAfter = env.AMBRISA_DEMO_EXIT_AFTER_MS;
  let exit = null;
  if ((crash !== undefined && crash !== '') || (exitAfter !== undefined && exitAfter !== '')) {
    exit = {
      code: crash === undefined || crash === '' ? 0 : Math.min(wholeNumber(crash, 1), 255),
      afterMs: wholeNumber(exitAfter, 0),
    };
  }
  return {
    delayMs: wholeNumber(env.AMBRISA_DEMO_DELAY_MS, DEFAULT_DELAY_MS),
    signedIn: env.AMBRISA_DEMO_SIGNED_IN === '1',
    recordFile: env.AMBRISA_DEMO_RECORD || null,
    stateDir: env.AMBRISA_DEMO_STATE_DIR || null,
    vaultPassword: env.AMBRISA_DEMO_VAULT_PASSWORD ?? DEFAULT_VAULT_PASSWORD,
    stderrFlood: wholeNumber(env.AMBRISA_DEMO_STDERR_FLOOD, 0),
    feedDir: env.AMBRISA_DEMO_FEED_DIR || null,
    exit,
  };
}
