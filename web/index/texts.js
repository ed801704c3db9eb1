// The markup carries the German texts; these replace them for everyone else.
export const ENGLISH = {
  h: 'No connection',
  t: 'Ambrisa needs an internet connection. Your chats stay safe on the server.',
  b: 'Try again',
};
