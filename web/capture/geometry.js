// Rectangles in CSS pixels of the page, and what the desktop is sent for them.

// Anything narrower or lower than this was meant as a click, not as a region.
export const MIN_DRAG = 6;

// The rectangle spanned by two points, whichever corner the drag started from.
export function normalise(a, b) {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    w: Math.abs(a.x - b.x),
    h: Math.abs(a.y - b.y),
  };
}

export function isClick(rect) {
  return rect.w < MIN_DRAG || rect.h < MIN_DRAG;
}

// Fractions of the page's size: the desktop maps them onto the photograph's own pixels.
export function fractions(rect, width, height) {
  return {
    x0: rect.x / width,
    y0: rect.y / height,
    x1: (rect.x + rect.w) / width,
    y1: (rect.y + rect.h) / height,
  };
}

export const WHOLE_SCREEN = Object.freeze({ x0: 0, y0: 0, x1: 1, y1: 1 });

// Places a fixed element over the rectangle. Style properties set from script are allowed by
// the page's policy; style attributes in markup are not.
export function place(el, rect) {
  el.style.left = `${rect.x}px`;
  el.style.top = `${rect.y}px`;
  el.style.width = `${rect.w}px`;
  el.style.height = `${rect.h}px`;
}
