// Where the chat page puts the blocks that end-to-end tests click. Rectangles are CSS pixels
// relative to the top-left corner of the page's viewport; every block is position: fixed, so
// scrolling never moves it. All of them fit the main window's default 1200 x 820 content area.
// The chat page and the e2e harness both read this file, so the two cannot drift apart.

/** Links in the top row of the chat page. */
export const CHAT_LINKS = Object.freeze({
  /** mailto:someone@example.invalid */
  mailto: Object.freeze({ x: 40, y: 120, width: 240, height: 120 }),
  /** http://example.invalid/plain (plain http to another host) */
  plainHttp: Object.freeze({ x: 320, y: 120, width: 240, height: 120 }),
  /** https://127.0.0.1:<port>/developers with target=_blank */
  developersBlank: Object.freeze({ x: 600, y: 120, width: 240, height: 120 }),
  /** /settings: another https page on the same host, same window */
  settings: Object.freeze({ x: 880, y: 120, width: 240, height: 120 }),
});

/** Other fixed parts of the chat page. */
export const CHAT_PARTS = Object.freeze({
  /** The other-origin iframe of /chat?frame=1. */
  frame: Object.freeze({ x: 40, y: 280, width: 720, height: 360 }),
  /** The panel that shows the last desktop_info answer (#info). */
  info: Object.freeze({ x: 800, y: 280, width: 320, height: 360 }),
  /** "Update now": shown while desktop_info reports an update that is not being installed. */
  update: Object.freeze({ x: 40, y: 680, width: 240, height: 80 }),
  /** Calls desktop_notify three seconds after the click, time enough to hide the window. */
  notify: Object.freeze({ x: 320, y: 680, width: 240, height: 80 }),
});

/** The centre of `rect` in screen pixels, for a page whose viewport starts at (originX, originY). */
export function rectCenter(originX, originY, rect) {
  return {
    x: Math.round(originX + rect.x + rect.width / 2),
    y: Math.round(originY + rect.y + rect.height / 2),
  };
}
